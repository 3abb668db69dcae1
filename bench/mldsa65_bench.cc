// ML-DSA-65 key generation, signing and verification next to OpenSSL's Ed25519
// signing, in one run. Each operation is timed on its own over many different
// messages (signing time depends on the message through the rejection loop),
// and the per-operation medians are compared with the Ed25519 signing median
// at the end of the run.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/crypto/mldsa65/mldsa65.h"
#include "core/crypto/mldsa65/ntt.h"

namespace {

using Clock = std::chrono::steady_clock;
using novat::mldsa65::KeyPair;
using novat::mldsa65::Signature;

constexpr std::size_t kMessages = 1024;
constexpr std::size_t kMessageBytes = 512;

std::vector<std::vector<std::uint8_t>> make_messages() {
  std::vector<std::vector<std::uint8_t>> msgs(kMessages, std::vector<std::uint8_t>(kMessageBytes));
  std::uint64_t x = 0x243F6A8885A308D3ull;
  for (auto& m : msgs)
    for (auto& b : m) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      b = static_cast<std::uint8_t>(x >> 56);
    }
  return msgs;
}

const std::vector<std::vector<std::uint8_t>>& messages() {
  static const auto msgs = make_messages();
  return msgs;
}

std::array<std::uint8_t, 32> seed_for(std::size_t i) {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<std::uint8_t>(i * 31 + j * 17 + (i >> 8));
  return s;
}

const KeyPair& key_pair() {
  static const KeyPair pair = novat::mldsa65::keygen(seed_for(7));
  return pair;
}

std::map<std::string, double>& medians() {
  static std::map<std::string, double> m;
  return m;
}

// Times `op(i)` once per iteration, i running over the messages, and records
// the median in nanoseconds.
template <typename Op>
void timed(benchmark::State& state, const std::string& name, Op op) {
  std::vector<double> ns;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    op(i % kMessages);
    const auto end = Clock::now();
    const double d = std::chrono::duration<double, std::nano>(end - start).count();
    ns.push_back(d);
    state.SetIterationTime(d * 1e-9);
    ++i;
  }
  std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(ns.size() / 2), ns.end());
  const double median = ns[ns.size() / 2];
  state.counters["median_ns"] = median;
  medians()[name] = median;
}

void BM_Ed25519Sign(benchmark::State& state) {
  const auto seed = seed_for(3);
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  std::array<std::uint8_t, 64> sig;
  timed(state, "ed25519_sign", [&](std::size_t i) {
    const auto& m = messages()[i];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = sig.size();
    if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx, sig.data(), &len, m.data(), m.size()) != 1)
      state.SkipWithError("EVP_DigestSign failed");
    EVP_MD_CTX_free(ctx);
    benchmark::DoNotOptimize(sig);
  });
  EVP_PKEY_free(key);
}

void BM_MlDsa65KeyGen(benchmark::State& state) {
  timed(state, "mldsa65_keygen", [](std::size_t i) {
    auto pair = novat::mldsa65::keygen(seed_for(i));
    benchmark::DoNotOptimize(pair.public_key);
  });
}

void BM_MlDsa65Sign(benchmark::State& state) {
  const auto& sk = key_pair().secret_key;
  timed(state, "mldsa65_sign", [&](std::size_t i) {
    Signature sig = novat::mldsa65::sign(sk, messages()[i]);
    benchmark::DoNotOptimize(sig);
  });
}

void BM_MlDsa65Verify(benchmark::State& state) {
  std::vector<Signature> sigs;
  sigs.reserve(kMessages);
  for (const auto& m : messages()) sigs.push_back(novat::mldsa65::sign(key_pair().secret_key, m));
  const auto& pk = key_pair().public_key;
  timed(state, "mldsa65_verify", [&](std::size_t i) {
    auto ok = novat::mldsa65::verify(pk, messages()[i], sigs[i]);
    if (!ok || !*ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  });
}

BENCHMARK(BM_Ed25519Sign)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_MlDsa65KeyGen)->UseManualTime()->Iterations(10000);
BENCHMARK(BM_MlDsa65Sign)->UseManualTime()->Iterations(10000);
BENCHMARK(BM_MlDsa65Verify)->UseManualTime()->Iterations(10000);

}  // namespace

// Set NOVAT_MLDSA65_PORTABLE=1 in the environment to time the portable
// arithmetic kernels instead of the vectorised ones.
int main(int argc, char** argv) {
  const char* portable = std::getenv("NOVAT_MLDSA65_PORTABLE");
  novat::mldsa65::use_portable_kernels(portable != nullptr && portable[0] == '1');
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& m = medians();
  const auto ed = m.find("ed25519_sign");
  if (ed == m.end() || ed->second <= 0) return 0;
  std::printf("\nMedian per operation relative to Ed25519 sign (%.0f ns), %s kernels:\n", ed->second,
              novat::mldsa65::vector_kernels_active() ? "vectorised" : "portable");
  for (const auto& [name, ns] : m) {
    if (name != ed->first) std::printf("  %-16s %10.0f ns  %6.2fx\n", name.c_str(), ns, ns / ed->second);
  }
  return 0;
}
