#include "core/manifest/manifest_signing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/sha2.h"
#include "core/helper_threads.h"
#include "core/helper_threads_test_helper.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "tests/support/sample_manifest_fields.h"
#include "tests/support/signed_manifests.h"

namespace novat {
namespace {

// Ed25519 seed of RFC 8032 section 7.1, TEST 1. The Ed25519 signatures in the
// expected texts below were made from it with pyca/cryptography over the
// expected payloads, independently of this code.
const std::array<std::uint8_t, 32> kEdSeed = {
    0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec, 0x2c, 0xc4,
    0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

std::array<std::uint8_t, 32> ml_seed() {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i);
  return s;
}

// The signer's pair, from the two seeds above.
const HybridKeyPair& keys() {
  static const HybridKeyPair pair = HybridKeyPair::from_seeds(kEdSeed, ml_seed()).value();
  return pair;
}

const UtcClock kFixedClock = [] { return UtcTime{1741944413, 500'000'000}; };  // ...09:26:53.500

const std::string kZeroHash = "sha256:0000000000000000000000000000000000000000000000000000000000000000";

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> concat(const std::string& a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

const mldsa65::PublicKey& ml_public() {
  static const mldsa65::PublicKey key = MlDsa65SigningKey::from_seed(ml_seed()).value().public_key();
  return key;
}
const ed25519::PublicKey& ed_public() {
  static const ed25519::PublicKey key = Ed25519SigningKey::from_seed(kEdSeed).value().public_key();
  return key;
}

// The lines common to the expected texts, with "@PRIMITIVE@", "@HASH@",
// "@EXTRAS@", "@ED@" and "@PQC@" to fill in.
const std::string kTemplate =
    "{\n"
    "  \"manifest_schema_version\": \"1.0\",\n"
    "  \"primitive\": @PRIMITIVE@,\n"
    "  \"build_id\": \"b-42\",\n"
    "  \"target\": \"x86_64-unknown-linux-gnu\",\n"
    "  \"binary_hash\": \"sha256:0000000000000000000000000000000000000000000000000000000000000000\",\n"
    "  \"binary_version\": \"1.2.3\",\n"
    "  \"generated_at\": \"2025-03-14T09:26:53.500+00:00\",\n"
    "  \"manifest_hash\": \"@HASH@\",\n"
    "@EXTRAS@"
    "  \"signature\": {\n"
    "    \"classical\": \"@ED@\",\n"
    "    \"classical_algorithm\": \"Ed25519\",\n"
    "    \"pqc\": \"@PQC@\",\n"
    "    \"pqc_algorithm\": \"ML-DSA-65\",\n"
    "    \"key_id\": \"ci-2025\"\n"
    "  }\n"
    "}";

std::string fill(std::string text, const std::string& tag, const std::string& value) {
  const std::size_t at = text.find(tag);
  if (at != std::string::npos) text.replace(at, tag.size(), value);
  return text;
}

struct GoldenCase {
  const char* name;
  ManifestFields fields;
  std::string payload;  // P
  std::string primitive_text;
  std::string manifest_hash;
  std::string extras_lines;
  std::string ed25519_base64;
};

std::string payload_of(const std::string& primitive, const std::string& hash, const std::string& extras) {
  return "{\"manifest_schema_version\":\"1.0\",\"primitive\":" + primitive +
         ",\"build_id\":\"b-42\",\"target\":\"x86_64-unknown-linux-gnu\",\"binary_hash\":\"" + kZeroHash +
         "\",\"binary_version\":\"1.2.3\",\"generated_at\":\"2025-03-14T09:26:53.500+00:00\",\"manifest_hash\":\"" +
         hash + "\",\"extras\":" + extras + "}";
}

std::vector<GoldenCase> golden_cases() {
  const std::string h_none = "sha256:e191bc1aec7e9a1d2e95a24550e97dd2dd947b6d99ca244d85cae37f8d82c61b";
  const std::string h_ba = "sha256:cdab067e9f3beb32d1252cfd63e492592fecbf591b0d08cadb24bb17f3864246";
  const std::string h_null = "sha256:74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";
  const std::string h_nested = "sha256:6f836d6720c9b80a651d999b9f5e38952a4c4e50467ad470a50c4249c5e65437";
  return {
      {"no extras", sample_manifest_fields(), payload_of("\"envoy\"", h_none, "null"), "\"envoy\"", h_none, "",
       "iEe/4YPYPaDkI53iRlX3QW12NVe+n81QR4HXehfGV7d9xPmA+hiXdhiZvXQAIlzkD3icmlgYFVQE2R8WTWp+Dg=="},
      {"extras b,a written a,b", sample_manifest_fields("envoy", "{\"b\":1,\"a\":\"x\"}"),
       payload_of("\"envoy\"", h_ba, "{\"a\":\"x\",\"b\":1}"), "\"envoy\"", h_ba,
       "  \"extras\": {\n"
       "    \"a\": \"x\",\n"
       "    \"b\": 1\n"
       "  },\n",
       "J9u4cbqycFOWxbxOnEL3WV64W10gFzNUybqwwWTj238QqP3vFYi2UPu0IRguKCy7VH1McyIe+aO+zzChU9IdCQ=="},
      {"other primitive", sample_manifest_fields("Warden"), payload_of("{\"other\":\"Warden\"}", h_none, "null"),
       "{\n"
       "    \"other\": \"Warden\"\n"
       "  }",
       h_none, "", "Glnn/kP5NHAJ0CdDBhsqcdbcFPjFyhKlQKDXBHUJB92GzzYXYgZ4yEZnYGJgIJ9ABKfeykkxmoyfAJvLhmgVBw=="},
      {"extras null", sample_manifest_fields("envoy", "null"), payload_of("\"envoy\"", h_null, "null"), "\"envoy\"", h_null,
       "  \"extras\": null,\n",
       "diV5AGBS1cWyAlSZp1qasHeTgkAYMG+othtWUVmzu0EWa7fMVlKvR1fAWfoX8LhO4Ez0mg6drBSaIXGdoBGVAg=="},
      {"nested extras with floats and big integers",
       sample_manifest_fields("keeper",
              "{\"z\":[1.5,1.5e300,18446744073709551615,-42,1e-7,1e2],\"m\":{\"k\":\"\xC3\xA9\\u001f\"},\"a\":false}"),
       payload_of("\"keeper\"", h_nested,
                  "{\"a\":false,\"m\":{\"k\":\"\xC3\xA9\\u001f\"},\"z\":[1.5,1.5e+300,18446744073709551615,-42,1e-7,"
                  "100.0]}"),
       "\"keeper\"", h_nested,
       "  \"extras\": {\n"
       "    \"a\": false,\n"
       "    \"m\": {\n"
       "      \"k\": \"\xC3\xA9\\u001f\"\n"
       "    },\n"
       "    \"z\": [\n"
       "      1.5,\n"
       "      1.5e+300,\n"
       "      18446744073709551615,\n"
       "      -42,\n"
       "      1e-7,\n"
       "      100.0\n"
       "    ]\n"
       "  },\n",
       "f9knnZJnUUyhnnMDiDsVeFQhgzvIujyCmxxsEhL4b+KbdupW5+hqIThNfJbZG0g1eH5uiYwneW8r8GKkzs7qDQ=="},
  };
}

TEST(BuildSignedManifest, FixedClockGivesTheExpectedBytes) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    Result<BuildManifest> m = sign_manifest(c.fields, keys(), kFixedClock);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(signed_payload(*m), c.payload);

    // The post-quantum half cannot be written out here (4412 characters), so
    // it is checked by verification over P || ed instead.
    const std::vector<std::uint8_t> ed = base64_decode(m->signature.classical).value();
    const std::vector<std::uint8_t> pqc = base64_decode(m->signature.pqc).value();
    EXPECT_EQ(pqc.size(), 3309u);
    EXPECT_TRUE(verify_mldsa65(ml_public(), concat(c.payload, ed), pqc).value());

    std::string expected = fill(kTemplate, "@PRIMITIVE@", c.primitive_text);
    expected = fill(expected, "@HASH@", c.manifest_hash);
    expected = fill(expected, "@EXTRAS@", c.extras_lines);
    expected = fill(expected, "@ED@", c.ed25519_base64);
    expected = fill(expected, "@PQC@", m->signature.pqc);
    Result<std::string> text = build_signed_manifest(c.fields, keys(), kFixedClock);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected);
  }
}

// Signing while writing gives the bytes of signing first, with a helper
// thread or without one; a piece that cannot be written ends it with that
// failure, which is not the signature's.
TEST(ManifestSigning, SigningWhileWritingGivesTheSameBytes) {
  std::vector<std::pair<std::string, ManifestFields>> cases = {{"no extras", sample_manifest_fields()}};
  for (const GoldenCase& c : golden_cases()) cases.emplace_back(c.name, c.fields);
  for (const auto& [name, fields] : cases) {
    const std::string expected = build_signed_manifest(fields, keys(), kFixedClock).value();
    for (std::size_t threads : {1, 0}) {
      ThreadStartLimitForTesting limit(threads);
      Result<ManifestSigning> signing = ManifestSigning::prepare(fields, keys(), kFixedClock);
      ASSERT_TRUE(signing) << signing.error().message();
      std::string joined;
      const Status written = signing->sign_and_write([&](std::string_view piece) {
        joined += piece;
        return Status{};
      });
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(joined, expected) << name << ", helper threads allowed: " << threads;
    }
  }

  Result<ManifestSigning> signing =
      ManifestSigning::prepare(sample_manifest_fields(), keys(), kFixedClock);
  ASSERT_TRUE(signing);
  const Status failed =
      signing->sign_and_write([](std::string_view) -> Status { return fail("No space left on device (os error 28)"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "No space left on device (os error 28)");
  EXPECT_EQ(signing->signing_error(), nullptr);
}

TEST(BuildSignedManifest, ManifestHashIgnoresTimeButSignaturesDoNot) {
  const ManifestFields f = sample_manifest_fields("optic", "[1,2]");
  Result<BuildManifest> a = sign_manifest(f, keys(), kFixedClock);
  Result<BuildManifest> b = sign_manifest(f, keys(), kFixedClock);
  Result<BuildManifest> later = sign_manifest(f, keys(), [] { return UtcTime{1741944414, 0}; });
  ASSERT_TRUE(a && b && later);
  EXPECT_EQ(write_signed_manifest(*a), write_signed_manifest(*b));
  EXPECT_EQ(later->manifest_hash, a->manifest_hash);
  EXPECT_EQ(later->generated_at, "2025-03-14T09:26:54+00:00");
  EXPECT_NE(later->signature.classical, a->signature.classical);
  EXPECT_NE(later->signature.pqc, a->signature.pqc);
}

TEST(BuildSignedManifest, SignaturesCoverThePayloadOnlyAndPqcCoversEd25519) {
  const ManifestFields f = sample_manifest_fields("ledger", "{\"k\":\"v\"}");
  Result<BuildManifest> m = sign_manifest(f, keys(), kFixedClock);
  ASSERT_TRUE(m);
  const std::string payload = signed_payload(*m);
  const std::string pretty = write_signed_manifest(*m);
  const std::vector<std::uint8_t> ed = base64_decode(m->signature.classical).value();
  const std::vector<std::uint8_t> pqc = base64_decode(m->signature.pqc).value();

  EXPECT_TRUE(verify_ed25519(ed_public(), bytes_of(payload), ed).value());
  EXPECT_FALSE(verify_ed25519(ed_public(), bytes_of(pretty), ed).value());
  EXPECT_TRUE(verify_mldsa65(ml_public(), concat(payload, ed), pqc).value());
  EXPECT_FALSE(verify_mldsa65(ml_public(), bytes_of(payload), pqc).value());

  // One flipped byte of the payload or of the Ed25519 signature breaks the
  // post-quantum half as well.
  std::vector<std::uint8_t> bound = concat(payload, ed);
  bound[10] ^= 1;
  EXPECT_FALSE(verify_mldsa65(ml_public(), bound, pqc).value());
  bound[10] ^= 1;
  bound.back() ^= 0x80;
  EXPECT_FALSE(verify_mldsa65(ml_public(), bound, pqc).value());
}

TEST(SignedPayload, EscapesStringsExactlyAsTheWrittenManifest) {
  ManifestFields f = sample_manifest_fields();
  f.build_id = "a\"b\\c\x01\n\xC3\xA9/";
  f.binary_version = "\x1b[0m";
  Result<BuildManifest> m = sign_manifest(f, keys(), kFixedClock);
  ASSERT_TRUE(m);
  const std::string payload = signed_payload(*m);
  const std::string pretty = write_signed_manifest(*m);
  for (const std::string escaped : {"\"a\\\"b\\\\c\\u0001\\n\xC3\xA9/\"", "\"\\u001b[0m\""}) {
    EXPECT_NE(payload.find(escaped), std::string::npos) << escaped;
    EXPECT_NE(pretty.find(escaped), std::string::npos) << escaped;
  }
}

// The procedure a verifier elsewhere follows, from the text alone: read the
// fields, note whether an "extras" member is present (null included),
// recompute X and the manifest hash, rebuild P, check both signatures.
TEST(BuildSignedManifest, WrittenTextAloneVerifiesWithThePublicKeys) {
  for (const GoldenCase& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = build_signed_manifest(c.fields, keys(), utc_now).value();

    BuildManifest read = read_build_manifest(text).value();
    const json::Value document = json::parse(text).value();
    if (const json::Value* extras = document.find("extras")) read.extras = *extras;
    EXPECT_EQ(compute_manifest_hash(read.binary_hash, read.extras), read.manifest_hash);
    const std::string payload = signed_payload(read);
    const std::vector<std::uint8_t> ed = base64_decode(read.signature.classical).value();
    const std::vector<std::uint8_t> pqc = base64_decode(read.signature.pqc).value();
    EXPECT_TRUE(verify_hybrid(ed_public(), ml_public(), bytes_of(payload), ed, pqc));

    // Any altered field breaks it.
    read.target += "x";
    EXPECT_FALSE(verify_hybrid(ed_public(), ml_public(), bytes_of(signed_payload(read)), ed, pqc));
  }
}

}  // namespace
}  // namespace novat
