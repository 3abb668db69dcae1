/*
 * Tests the contribution path against fixture inputs. The written outbox file must match a
 * hand-laid layout once the signatures and manifest hash are filled in. Its envelope must
 * recanonicalise to the exact signed text and verify under the hybrid rule, but not under
 * ML-DSA-65 alone, and a one-byte change must fail on the Ed25519 half. Further tests tie the hash
 * to every manifest byte, copy generated_at verbatim, refuse any manifest lacking a string
 * generated_at, and report the first malformed seed.
 */
#include "core/contribution/contribution_body.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/contribution/outbox.h"
#include "tests/support/contribution_fixture.h"
#include "core/crypto/base64.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/canonical.h"
#include "core/json/reader.h"

namespace novat {
namespace {

using namespace contribution_testing;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Throws on bad base64, so a malformed stored signature ends the test with the decoder's message.
std::vector<std::uint8_t> decode(const std::string& text) {
  Result<std::vector<std::uint8_t>> out = base64_decode(text);
  if (!out) throw std::runtime_error(out.error().message());
  return std::move(*out);
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; replacing "@MH@" with 64 hex digits resumes 64 characters later.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The whole file, laid out by hand; the signatures and hash are filled in.
constexpr std::string_view kExpectedFile = R"({
  "schema": "novat.ceg.signed-object.v1",
  "kind": "build_manifest_contribution",
  "key_id": "node-1",
  "created_at": "2026-12-12T21:00:00.123456789+00:00",
  "body": {
    "ed25519_signature_base64": "@ED@",
    "mldsa65_signature_base64": "@ML@",
    "signed_envelope": {
      "attestation_type": "scores",
      "attesting_key_id": "node-1",
      "build": {
        "binary_hash": "sha256:00ff",
        "binary_version": "1.2.3",
        "build_id": "release/1.2",
        "manifest_hash": "@MH@",
        "target": "x86_64-unknown-linux-gnu"
      },
      "delegation_ref": "grant-42",
      "delegation_scope": "infra:attest",
      "dimension": "provenance:build_manifest:x86_64-unknown-linux-gnu",
      "on_behalf_of": "human-key-9",
      "score": 1,
      "signed_at": "2026-12-12T21:00:00.123456789+00:00",
      "subject_key_ids": [
        "release/1.2"
      ]
    }
  }
})";

// No whitespace and members sorted by bytes: the exact text the signatures cover.
constexpr std::string_view kExpectedCanonicalBody =
    R"({"attestation_type":"scores","attesting_key_id":"node-1","build":{"binary_hash":"sha256:00ff",)"
    R"("binary_version":"1.2.3","build_id":"release/1.2","manifest_hash":"@MH@",)"
    R"("target":"x86_64-unknown-linux-gnu"},"delegation_ref":"grant-42","delegation_scope":"infra:attest",)"
    R"("dimension":"provenance:build_manifest:x86_64-unknown-linux-gnu","on_behalf_of":"human-key-9",)"
    R"("score":1,"signed_at":"2026-12-12T21:00:00.123456789+00:00","subject_key_ids":["release/1.2"]})";

TEST(WriteContribution, FileHasTheFixedLayoutAndItsEnvelopeVerifiesAfterRecanonicalising) {
  ScratchDir dir;
  Result<std::string> path = write_contribution(input_for(), dir.path());
  ASSERT_TRUE(path) << path.error().message();
  // The "/" in build_id "release/1.2" becomes "_", and build_id and target are joined with "-".
  EXPECT_EQ(*path, dir.path() + "/ceg/outbox/build_manifest_contribution/release_1.2-x86_64-unknown-linux-gnu.json");
  const std::string file = read_file(*path);

  Result<json::Value> parsed = json::parse(file);
  ASSERT_TRUE(parsed) << parsed.error().message();
  const json::Value* body = parsed->find("body");
  ASSERT_NE(body, nullptr);
  const std::string ed_b64 = body->find("ed25519_signature_base64")->as_string();
  const std::string ml_b64 = body->find("mldsa65_signature_base64")->as_string();
  // Computed with OpenSSL directly, independently of the code under test.
  const std::string manifest_hash = openssl_sha256_hex(kManifest);

  std::string expected = replace_all(std::string(kExpectedFile), "@ED@", ed_b64);
  expected = replace_all(expected, "@ML@", ml_b64);
  expected = replace_all(expected, "@MH@", manifest_hash);
  EXPECT_EQ(file, expected);  // also: ends with "}" and no line break

  // A verifier's view: canonical text recomputed from the stored envelope.
  Result<std::string> canonical = json::canonical_json(*body->find("signed_envelope"));
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, replace_all(std::string(kExpectedCanonicalBody), "@MH@", manifest_hash));

  // The same fixture seeds the signer used, so these public keys must accept the signatures.
  const HybridKeyPair keys = *HybridKeyPair::from_seeds(kEdSeed, kMlSeed);
  const std::vector<std::uint8_t> ed = decode(ed_b64);
  const std::vector<std::uint8_t> ml = decode(ml_b64);
  EXPECT_TRUE(verify_hybrid(keys.ed25519_public_key(), keys.mldsa65_public_key(), bytes(*canonical), ed, ml));
  Result<bool> ml_alone = verify_mldsa65(keys.mldsa65_public_key(), bytes(*canonical), ml);
  ASSERT_TRUE(ml_alone);
  // ML-DSA-65 signed the text followed by the Ed25519 signature, so checking it against the text
  // alone must fail.
  EXPECT_FALSE(*ml_alone);

  std::string tampered = *canonical;
  // Turns the "g" of "grant-42" into "G", changing one byte of the signed text.
  tampered[tampered.find("grant-42")] = 'G';
  auto flipped = verify_hybrid(keys.ed25519_public_key(), keys.mldsa65_public_key(), bytes(tampered), ed, ml);
  ASSERT_FALSE(flipped);
  // The Ed25519 half is reported because it fails on the changed text.
  EXPECT_EQ(flipped.error().half, SignatureHalf::kEd25519);
  EXPECT_EQ(flipped.error().to_error().message(), "Ed25519 signature does not verify");
}

TEST(SignContribution, ManifestHashIsTheSha256OfEveryManifestByte) {
  std::string changed = kManifest;
  // Offset 8 of "release/1.2" is the "1", so the manifest now reads "release/3.2".
  changed[changed.find("release/1.2") + 8] = '3';  // still a JSON object with generated_at
  Result<CegSignedObject> a = sign_contribution(input_for(kManifest));
  Result<CegSignedObject> b = sign_contribution(input_for(changed));
  ASSERT_TRUE(a && b);
  const std::string hash_a = a->signed_envelope.find("build")->find("manifest_hash")->as_string();
  const std::string hash_b = b->signed_envelope.find("build")->find("manifest_hash")->as_string();
  EXPECT_EQ(hash_a, openssl_sha256_hex(kManifest));
  EXPECT_EQ(hash_b, openssl_sha256_hex(changed));
  EXPECT_NE(hash_a, hash_b);
}

TEST(SignContribution, GeneratedAtIsCopiedFromTheManifestCharacterForCharacter) {
  // Whitespace around the object is accepted by the parser; only the string's contents are copied.
  Result<CegSignedObject> object = sign_contribution(input_for(" \n{\"generated_at\":\"2026-01-02T03:04:05+00:00\"}\r\n\t"));
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_EQ(object->created_at, "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(object->signed_envelope.find("signed_at")->as_string(), "2026-01-02T03:04:05+00:00");
}

TEST(SignContribution, ManifestWithoutAStringGeneratedAtIsRefused) {
  // Empty, not JSON, an array, a bare string, no member, a misnamed member, a number, null, and a
  // valid object followed by a second value.
  const std::string_view manifests[] = {
      "",
      "not json",
      "[\"generated_at\"]",
      "\"generated_at\"",
      "{}",
      "{\"generated\":\"x\"}",
      "{\"generated_at\":5}",
      "{\"generated_at\":null}",
      "{\"generated_at\":\"x\"} {}",
  };
  for (std::string_view manifest : manifests) {
    Result<CegSignedObject> object = sign_contribution(input_for(std::string(manifest)));
    ASSERT_FALSE(object) << manifest;
    EXPECT_EQ(object.error().message(), "signed manifest has no generated_at") << manifest;
    // The message stands alone, with no cause chained under it.
    EXPECT_EQ(object.error().cause(), nullptr);
  }
}

TEST(SignContribution, MalformedSeedsAreReportedForTheirPipelineHalfEd25519First) {
  // With both seeds the wrong size (33 and 33), only the Ed25519 half is reported, because it is
  // checked first.
  const struct {
    std::size_t ed_size;
    std::size_t ml_size;
    std::string_view message;
  } cases[] = {
      {31, 32, "pipeline Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 31"},
      {32, 0, "pipeline ML-DSA-65 seed: Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0"},
      {33, 33, "pipeline Ed25519 seed: Invalid private key: Ed25519 seed must be 32 bytes, got 33"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> ed(c.ed_size, 1);
    const std::vector<std::uint8_t> ml(c.ml_size, 2);
    ContributionInput input = input_for();
    input.ed25519_seed = ed;
    input.mldsa65_seed = ml;
    Result<CegSignedObject> object = sign_contribution(input);
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().message(), c.message);
  }
}

}  // namespace
}  // namespace novat
