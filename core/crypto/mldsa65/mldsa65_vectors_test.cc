// ML-DSA-65 against published vectors: NIST ACVP (keyGen, deterministic pure
// sigGen, sigVer) and Wycheproof (sign_seed, sign_noseed). The files sit in
// tests/data/mldsa65 with their origin in SOURCE.md.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/hex.h"
#include "core/crypto/mldsa65/kernels_test_fixture.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/crypto/mldsa65/ntt.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace novat::mldsa65 {
namespace {

using Bytes = std::vector<std::uint8_t>;

json::Value load(const std::string& name) {
  const std::string path = std::string(NOVAT_TEST_DATA_DIR) + "/mldsa65/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  if (!v) ADD_FAILURE() << path << ": " << v.error().message();
  return v ? std::move(*v) : json::Value();
}

const json::Value& member(const json::Value& obj, std::string_view name) {
  static const json::Value kNull;
  const json::Value* v = obj.as_object().find(name);
  return v ? *v : kNull;
}

bool has(const json::Value& obj, std::string_view name) {
  const json::Value* v = obj.as_object().find(name);
  return v != nullptr && !v->is_null();
}

Bytes hex(const json::Value& obj, std::string_view name) {
  if (!has(obj, name)) return {};
  auto b = hex_decode(member(obj, name).as_string());
  EXPECT_TRUE(b.has_value()) << name;
  return b ? *b : Bytes{};
}

std::uint64_t tc_id(const json::Value& test) { return member(test, "tcId").as_unsigned(); }

Bytes to_bytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

std::span<const std::uint8_t, kSeedBytes> seed_span(const Bytes& b) { return std::span(b).first<kSeedBytes>(); }

// Every vector runs on every kernel set the processor has.
using MlDsa65Vectors = OnEveryKernelSet;

TEST_P(MlDsa65Vectors, AcvpKeyGenMatchesPublicAndSecretKeys) {
  const auto doc = load("acvp-ML-DSA-keyGen-FIPS204.internalProjection.json");
  int cases = 0;
  for (const auto& group : member(doc, "testGroups").as_array()) {
    ASSERT_EQ(member(group, "parameterSet").as_string(), "ML-DSA-65");
    for (const auto& test : member(group, "tests").as_array()) {
      const Bytes seed = hex(test, "seed");
      ASSERT_EQ(seed.size(), kSeedBytes);
      const KeyPair pair = keygen(seed_span(seed));
      EXPECT_EQ(to_bytes(pair.public_key), hex(test, "pk")) << "tcId " << tc_id(test);
      EXPECT_EQ(to_bytes(pair.secret_key.bytes()), hex(test, "sk")) << "tcId " << tc_id(test);
      ++cases;
    }
  }
  EXPECT_EQ(cases, 17);
}

// Runs every deterministic, pure, external-interface sigGen group of a prompt
// file against its expected results. Groups with `keyFormat` "seed" derive the
// key through keygen; the others decode the expanded key.
int run_sig_gen(const std::string& prompt_file, const std::string& results_file) {
  const auto prompt = load(prompt_file);
  const auto results = load(results_file);
  std::map<std::pair<std::uint64_t, std::uint64_t>, Bytes> expected;
  for (const auto& group : member(results, "testGroups").as_array())
    for (const auto& test : member(group, "tests").as_array())
      expected[{member(group, "tgId").as_unsigned(), tc_id(test)}] = hex(test, "signature");

  int cases = 0;
  for (const auto& group : member(prompt, "testGroups").as_array()) {
    EXPECT_EQ(member(group, "parameterSet").as_string(), "ML-DSA-65");
    EXPECT_TRUE(member(group, "deterministic").as_bool());
    EXPECT_EQ(member(group, "preHash").as_string(), "pure");
    EXPECT_EQ(member(group, "signatureInterface").as_string(), "external");
    const bool from_seed = has(group, "keyFormat") && member(group, "keyFormat").as_string() == "seed";
    for (const auto& test : member(group, "tests").as_array()) {
      const auto id = tc_id(test);
      Result<SecretKey> sk = fail("unset");
      if (from_seed) {
        const Bytes seed = hex(test, "seed");
        EXPECT_EQ(seed.size(), kSeedBytes) << "tcId " << id;
        if (seed.size() != kSeedBytes) continue;
        sk = std::move(keygen(seed_span(seed)).secret_key);
      } else {
        sk = decode_secret_key(hex(test, "sk"));
      }
      EXPECT_TRUE(sk.has_value()) << "tcId " << id;
      if (!sk) continue;
      auto sig = sign_with_context(*sk, hex(test, "message"), hex(test, "context"));
      EXPECT_TRUE(sig.has_value()) << "tcId " << id;
      if (!sig) continue;
      EXPECT_EQ(to_bytes(*sig), (expected[{member(group, "tgId").as_unsigned(), id}])) << "tcId " << id;
      ++cases;
    }
  }
  return cases;
}

TEST_P(MlDsa65Vectors, AcvpDeterministicSigGenFromExpandedKeysMatches) {
  EXPECT_EQ(run_sig_gen("acvp-ML-DSA-sigGen-FIPS204.prompt.json", "acvp-ML-DSA-sigGen-FIPS204.expectedResults.json"),
            10);
}

TEST_P(MlDsa65Vectors, AcvpDeterministicSigGenFromSeedsAndExpandedKeysMatches) {
  EXPECT_EQ(run_sig_gen("acvp-ML-DSA-sigGen-FIPS204-tr1.prompt.json",
                        "acvp-ML-DSA-sigGen-FIPS204-tr1.expectedResults.json"),
            20);
}

TEST_P(MlDsa65Vectors, AcvpSigVerGivesTheExpectedVerdict) {
  const auto doc = load("acvp-ML-DSA-sigVer-FIPS204.internalProjection.json");
  int cases = 0;
  for (const auto& group : member(doc, "testGroups").as_array()) {
    EXPECT_FALSE(member(group, "externalMu").as_bool());
    for (const auto& test : member(group, "tests").as_array()) {
      const auto verdict = verify(hex(test, "pk"), hex(test, "message"), hex(test, "signature"), hex(test, "context"));
      // A signature that cannot be decoded is an error, which counts as "does not verify".
      const bool verified = verdict.has_value() && *verdict;
      EXPECT_EQ(verified, member(test, "testPassed").as_bool())
          << "tcId " << tc_id(test) << " (" << member(test, "reason").as_string() << ")";
      ++cases;
    }
  }
  EXPECT_EQ(cases, 10);
}

struct WycheproofCounts {
  int signed_ok = 0;
  int refused = 0;
  int skipped = 0;
};

// One Wycheproof signing case with key `sk` and public key `pk` (may be empty).
void run_wycheproof_sign(const json::Value& test, const SecretKey& sk, const Bytes& pk, WycheproofCounts& counts) {
  const auto id = tc_id(test);
  const bool valid = member(test, "result").as_string() == "valid";
  // Cases with only mu need a sign-from-mu entry and cases with rnd need hedged
  // signing; this module offers neither (it signs messages, deterministically).
  if (!has(test, "msg") || has(test, "rnd")) {
    EXPECT_TRUE(valid) << "tcId " << id;
    ++counts.skipped;
    return;
  }
  const Bytes msg = hex(test, "msg");
  const Bytes ctx = hex(test, "ctx");
  auto sig = sign_with_context(sk, msg, ctx);
  if (!valid) {
    EXPECT_FALSE(sig.has_value()) << "tcId " << id;
    ++counts.refused;
    return;
  }
  ASSERT_TRUE(sig.has_value()) << "tcId " << id;
  EXPECT_EQ(to_bytes(*sig), hex(test, "sig")) << "tcId " << id;
  if (!pk.empty()) {
    auto ok = verify(pk, msg, *sig, ctx);
    EXPECT_TRUE(ok.has_value() && *ok) << "tcId " << id;
  }
  ++counts.signed_ok;
}

TEST_P(MlDsa65Vectors, WycheproofSignSeedKeysAndSignaturesMatch) {
  const auto doc = load("wycheproof-mldsa_65_sign_seed_test.json");
  WycheproofCounts counts;
  int bad_seeds = 0;
  for (const auto& group : member(doc, "testGroups").as_array()) {
    const Bytes seed = hex(group, "privateSeed");
    if (seed.size() != kSeedBytes) {
      // keygen takes exactly 32 bytes by type; callers holding a seed of another
      // length (the seed file reader, the hybrid key pair) refuse it before
      // reaching this module, as the harness does here.
      for (const auto& test : member(group, "tests").as_array())
        EXPECT_EQ(member(test, "result").as_string(), "invalid") << "tcId " << tc_id(test);
      ++bad_seeds;
      continue;
    }
    const KeyPair pair = keygen(seed_span(seed));
    const Bytes pk = hex(group, "publicKey");
    EXPECT_EQ(to_bytes(pair.public_key), pk);
    for (const auto& test : member(group, "tests").as_array()) run_wycheproof_sign(test, pair.secret_key, pk, counts);
  }
  EXPECT_EQ(bad_seeds, 3);
  EXPECT_EQ(counts.refused, 1);  // the 256-byte context
  EXPECT_EQ(counts.signed_ok, 83);
}

TEST_P(MlDsa65Vectors, WycheproofSignNoSeedExpandedKeysSignOrAreRefused) {
  const auto doc = load("wycheproof-mldsa_65_sign_noseed_test.json");
  WycheproofCounts counts;
  int bad_keys = 0;
  for (const auto& group : member(doc, "testGroups").as_array()) {
    auto sk = decode_secret_key(hex(group, "privateKey"));
    if (!sk) {
      // Wrong length or s1 / s2 out of range: every case of the group must be invalid.
      for (const auto& test : member(group, "tests").as_array())
        EXPECT_EQ(member(test, "result").as_string(), "invalid") << "tcId " << tc_id(test);
      ++bad_keys;
      continue;
    }
    const Bytes pk = hex(group, "publicKey");
    for (const auto& test : member(group, "tests").as_array()) run_wycheproof_sign(test, *sk, pk, counts);
  }
  EXPECT_EQ(bad_keys, 4);
  EXPECT_EQ(counts.refused, 1);  // the 256-byte context
  EXPECT_EQ(counts.signed_ok, 62);
}

INSTANTIATE_TEST_SUITE_P(Kernels, MlDsa65Vectors, ::testing::ValuesIn(kAllKernels), kernel_set_name);

}  // namespace
}  // namespace novat::mldsa65
