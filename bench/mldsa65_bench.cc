// ML-DSA-65 key generation, signing and verification on every kernel set the
// processor has, next to OpenSSL's Ed25519 signing, in one run. Each operation
// is timed on its own over many different messages (signing time depends on
// the message through the rejection loop), and the per-operation medians are
// compared with Ed25519 signing at the end of the run: with the Ed25519
// signatures timed alternately with each operation (the main figure), and
// with Ed25519 timed on its own first and last.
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
#include "core/crypto/mldsa65/kernels.h"
#include "tool/kernels_notice.h"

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

// Per-operation samples in nanoseconds, by name.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> m;
  return m;
}

double median(std::vector<double> ns) {
  std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(ns.size() / 2), ns.end());
  return ns[ns.size() / 2];
}

// One Ed25519 signature of message i with a fixed key; false on failure.
bool ed25519_sign_once(std::size_t i) {
  static EVP_PKEY* const key = [] {
    const auto seed = seed_for(3);
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  }();
  const auto& m = messages()[i];
  std::array<std::uint8_t, 64> sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = sig.size();
  const bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &len, m.data(), m.size()) == 1;
  EVP_MD_CTX_free(ctx);
  benchmark::DoNotOptimize(sig);
  return ok;
}

double elapsed_ns(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// Times `op(i)` once per iteration, i running over the messages, and adds the
// times to the samples of `name`. With `paired`, each iteration also times one
// Ed25519 signature right after the operation and adds it to the samples of
// name + "|ed25519": the ratio of the two medians then compares times taken
// under the same machine load, which on a shared machine moves far more
// between benchmarks than within one.
template <typename Op>
void timed(benchmark::State& state, const std::string& name, Op op, bool paired = true) {
  std::vector<double> ns, ed;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    op(i % kMessages);
    const auto end = Clock::now();
    const double d = elapsed_ns(start, end);
    ns.push_back(d);
    state.SetIterationTime(d * 1e-9);
    if (paired) {
      const auto ed_start = Clock::now();
      if (!ed25519_sign_once(i % kMessages)) state.SkipWithError("EVP_DigestSign failed");
      ed.push_back(elapsed_ns(ed_start, Clock::now()));
    }
    ++i;
  }
  if (ns.empty()) return;
  state.counters["median_ns"] = median(ns);
  auto& all = samples()[name];
  all.insert(all.end(), ns.begin(), ns.end());
  if (paired) {
    state.counters["ratio_to_ed25519"] = median(ns) / median(ed);
    auto& all_ed = samples()[name + "|ed25519"];
    all_ed.insert(all_ed.end(), ed.begin(), ed.end());
  }
}

void BM_Ed25519Sign(benchmark::State& state) {
  timed(
      state, "ed25519_sign",
      [&](std::size_t i) {
        if (!ed25519_sign_once(i)) state.SkipWithError("EVP_DigestSign failed");
      },
      false);
}

using novat::mldsa65::Kernels;

void mldsa65_keygen(benchmark::State& state, Kernels k) {
  novat::mldsa65::force_kernels(k);
  timed(state, std::string("keygen/") + novat::mldsa65::kernels_name(k), [](std::size_t i) {
    auto pair = novat::mldsa65::keygen(seed_for(i));
    benchmark::DoNotOptimize(pair.public_key);
  });
}

void mldsa65_sign(benchmark::State& state, Kernels k) {
  novat::mldsa65::force_kernels(k);
  const auto& sk = key_pair().secret_key;
  timed(state, std::string("sign/") + novat::mldsa65::kernels_name(k), [&](std::size_t i) {
    Signature sig = novat::mldsa65::sign(sk, messages()[i]).value();
    benchmark::DoNotOptimize(sig);
  });
}

void mldsa65_verify(benchmark::State& state, Kernels k) {
  novat::mldsa65::force_kernels(k);
  static const std::vector<Signature> sigs = [] {
    std::vector<Signature> v;
    v.reserve(kMessages);
    for (const auto& m : messages()) v.push_back(novat::mldsa65::sign(key_pair().secret_key, m).value());
    return v;
  }();
  const auto& pk = key_pair().public_key;
  timed(state, std::string("verify/") + novat::mldsa65::kernels_name(k), [&](std::size_t i) {
    auto ok = novat::mldsa65::verify(pk, messages()[i], sigs[i]);
    if (!ok || !*ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  });
}

}  // namespace

int main(int argc, char** argv) {
  using novat::mldsa65::kernels_available;
  using novat::mldsa65::kernels_name;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The automatic choice below follows NOVAT_MLDSA65_KERNELS as the tool does,
  // and a set that cannot run here is said the same way.
  std::fputs(novat::kernels_notice(novat::mldsa65::kernels_request(), novat::mldsa65::active_kernels(), false).c_str(),
             stderr);
  std::vector<Kernels> paths;
  for (Kernels k : novat::mldsa65::kAllKernels)
    if (kernels_available(k)) paths.push_back(k);

  benchmark::RegisterBenchmark("Ed25519Sign/first", BM_Ed25519Sign)->UseManualTime()->Iterations(20000);
  for (Kernels k : paths) {
    // The portable kernels are several times slower; fewer iterations still
    // give a stable median.
    const int n = k == Kernels::kPortable ? 2000 : 10000;
    const std::string suffix = kernels_name(k);
    benchmark::RegisterBenchmark(("MlDsa65KeyGen/" + suffix).c_str(), mldsa65_keygen, k)->UseManualTime()->Iterations(n);
    benchmark::RegisterBenchmark(("MlDsa65Sign/" + suffix).c_str(), mldsa65_sign, k)->UseManualTime()->Iterations(n);
    benchmark::RegisterBenchmark(("MlDsa65Verify/" + suffix).c_str(), mldsa65_verify, k)->UseManualTime()->Iterations(n);
  }
  benchmark::RegisterBenchmark("Ed25519Sign/last", BM_Ed25519Sign)->UseManualTime()->Iterations(20000);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  novat::mldsa65::force_kernels(std::nullopt);

  const auto& all = samples();
  const auto ed = all.find("ed25519_sign");
  if (ed == all.end() || ed->second.empty()) return 0;
  const double ed_ns = median(ed->second);
  // Paired: each operation's median over the median of the Ed25519
  // signatures timed alternately with it. Unpaired: over the Ed25519 median
  // of the first and last benchmarks.
  for (const bool paired : {true, false}) {
    if (paired) {
      std::printf("\nML-DSA-65 median / Ed25519 sign median, timed alternately (automatic choice: %s)\n",
                  kernels_name(novat::mldsa65::active_kernels()));
    } else {
      std::printf("\nML-DSA-65 median / Ed25519 sign median of the first and last benchmarks (%.0f ns)\n", ed_ns);
    }
    std::printf("  %-8s", "");
    for (Kernels k : paths) std::printf(" %10s", kernels_name(k));
    std::printf("\n");
    for (const char* op : {"keygen", "sign", "verify"}) {
      std::printf("  %-8s", op);
      for (Kernels k : paths) {
        const std::string name = std::string(op) + "/" + kernels_name(k);
        const auto it = all.find(name);
        const auto pair = all.find(name + "|ed25519");
        if (it == all.end() || it->second.empty() || pair == all.end() || pair->second.empty()) {
          std::printf(" %10s", "-");
        } else {
          std::printf(" %9.2fx", median(it->second) / (paired ? median(pair->second) : ed_ns));
        }
      }
      std::printf("\n");
    }
  }
  return 0;
}
