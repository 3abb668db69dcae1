#include "tool/verify/verify_contribution.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/crypto/sha2.h"
#include "core/keys/hybrid_key_pair.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/contribution/contribution_signer.h"
#include "tests/support/signed_manifests.h"
#include "tests/support/text_edit.h"
#include "core/manifest/manifest_signing.h"
#include "tool/verify/manifest_for_check.h"
#include "tool/verify/verify_manifest.h"

namespace novat {
namespace {

std::array<std::uint8_t, 32> seed(std::uint8_t first) {
  std::array<std::uint8_t, 32> s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(first * 3 + i);
  return s;
}

const HybridKeyPair& signer_pair() {
  static const HybridKeyPair pair = HybridKeyPair::from_seeds(seed(1), seed(2)).value();
  return pair;
}

const PublicKeys& signer_keys() {
  static const PublicKeys keys = make_public_keys(signer_pair().ed25519_public_key(), signer_pair().mldsa65_public_key());
  return keys;
}

const std::string& manifest_text() {
  static const std::string text = [] {
    ManifestFields f;
    f.primitive = primitive_from_text("keeper");
    f.build_id = "release/1.2";
    f.target = "x86_64-unknown-linux-gnu";
    f.binary_hash = "sha256:" + std::string(64, 'e');
    f.binary_version = "1.2.0";
    f.key_id = "node-1";
    return build_signed_manifest(f, signer_pair(), [] { return UtcTime{1741944413, 123'456'000}; }).value();
  }();
  return text;
}

ContributionInput input_for(const std::string& manifest) {
  ContributionInput in{
      .keys = signer_pair(),
      .key_id = "node-1",
      .target = "x86_64-unknown-linux-gnu",
      .binary_hash = "sha256:" + std::string(64, 'e'),
      .build_id = "release/1.2",
      .binary_version = "1.2.0",
      .manifest_bytes = manifest,
      .on_behalf_of = "human-key-9",
      .delegation_ref = "grant-42",
  };
  return in;
}

const std::string& contribution_text() {
  static const std::string text = sign_contribution(input_for(manifest_text())).value().to_pretty_json();
  return text;
}

// The message of the first failed check, or "" when all hold.
std::string check(const std::string& text, const std::string& manifest = manifest_text()) {
  Result<ContributionObject> o = read_contribution_object(text);
  if (!o) return "read: " + o.error().message();
  Result<BuildManifestContribution> c = verify_contribution(*o, signer_keys());
  if (!c) return c.error().message();
  Result<ManifestForCheck> m = read_manifest_for_check(manifest);
  if (!m) return "manifest: " + m.error().message();
  Status st = check_contribution_against_manifest(*c, manifest, m->fields);
  return st ? "" : st.error().message();
}

TEST(VerifyContribution, SignedObjectVerifiesInAnyLayout) {
  EXPECT_EQ(check(contribution_text()), "");
  // Compact with members sorted: the envelope is re-canonicalised, not taken as text.
  EXPECT_EQ(check(json::sorted_compact_json(json::parse(contribution_text()).value())), "");
}

TEST(VerifyContribution, EnvelopeFieldsComeBackAsSigned) {
  Result<ContributionObject> o = read_contribution_object(contribution_text());
  ASSERT_TRUE(o);
  Result<BuildManifestContribution> c = verify_contribution(*o, signer_keys());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->attesting_key_id, "node-1");
  EXPECT_EQ(c->build_id, "release/1.2");
  EXPECT_EQ(c->manifest_hash, sha256_hex(manifest_text()));
  EXPECT_EQ(c->signed_at, "2025-03-14T09:26:53.123456+00:00");
  EXPECT_EQ(c->on_behalf_of, "human-key-9");
  EXPECT_EQ(c->delegation_ref, "grant-42");
}

TEST(VerifyContribution, EveryTamperedMemberIsCaught) {
  const std::string kEd = "Ed25519 signature does not verify";
  const struct {
    const char* name;
    std::string from;
    std::string to;
    std::string expected;
  } cases[] = {
      {"schema", "signed-object.v1", "signed-object.v2",
       "schema is \"novat.ceg.signed-object.v2\", expected \"novat.ceg.signed-object.v1\""},
      {"kind", "\"kind\": \"build_manifest_contribution\"", "\"kind\": \"other\"",
       "kind is \"other\", expected \"build_manifest_contribution\""},
      {"outer key_id", "\"key_id\": \"node-1\"", "\"key_id\": \"node-2\"",
       "key_id \"node-2\" differs from the signed attesting_key_id \"node-1\""},
      {"created_at", "\"created_at\": \"2025", "\"created_at\": \"2026",
       "created_at \"2026-03-14T09:26:53.123456+00:00\" differs from the signed signed_at "
       "\"2025-03-14T09:26:53.123456+00:00\""},
      {"attesting_key_id", "\"attesting_key_id\": \"node-1\"", "\"attesting_key_id\": \"node-2\"", kEd},
      {"score", "\"score\": 1", "\"score\": 2", kEd},
      {"score as a float", "\"score\": 1", "\"score\": 1.5", kEd},
      {"on_behalf_of", "human-key-9", "human-key-8", kEd},
      {"delegation_ref", "grant-42", "grant-43", kEd},
      {"build target", "\"target\": \"x86_64", "\"target\": \"i686", kEd},
      {"manifest_hash", "\"manifest_hash\": \"", "\"manifest_hash\": \"0", kEd},
      {"extra envelope member", "\"score\": 1", "\"score\": 1, \"x\": 0", kEd},
      {"Ed25519 signature", "\"ed25519_signature_base64\": \"", "\"ed25519_signature_base64\": \"AAAA",
       "body.ed25519_signature_base64 must decode to 64 bytes, got 67"},
      {"missing body", "\"body\"", "\"bodies\"", "read: missing field `body` at line 30 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(testing::replaced(contribution_text(), c.from, c.to)), c.expected);
  }
}

TEST(VerifyContribution, OneFlippedSignatureByteFailsItsHalf) {
  const json::Value object = json::parse(contribution_text()).value();
  for (const char* member : {"ed25519_signature_base64", "mldsa65_signature_base64"}) {
    const std::string sig = object.find("body")->find(member)->as_string();
    std::string flipped = sig;
    flipped[sig.size() / 3] = sig[sig.size() / 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(check(testing::replaced(contribution_text(), sig, flipped)),
              std::string(member).starts_with("ed") ? "Ed25519 signature does not verify"
                                                     : "ML-DSA-65 signature does not verify");
  }
}

TEST(VerifyContribution, ManifestItSpeaksAboutMustBeTheSameFile) {
  // One byte of the manifest file changed, still a valid manifest text.
  const std::string reindented = testing::replaced(manifest_text(), "\n  \"build_id\"", "\n   \"build_id\"");
  EXPECT_EQ(check(contribution_text(), reindented),
            "build.manifest_hash mismatch: contribution has " + sha256_hex(manifest_text()) +
                ", manifest file hashes to " + sha256_hex(reindented));
}

TEST(VerifyContribution, BuildFieldsMustAgreeWithTheManifest) {
  Result<ContributionObject> o = read_contribution_object(contribution_text());
  ASSERT_TRUE(o);
  const BuildManifestContribution c = verify_contribution(*o, signer_keys()).value();
  const BuildManifest m = read_manifest_for_check(manifest_text()).value().fields;
  const struct {
    std::string BuildManifest::*field;
    std::string expected;
  } cases[] = {
      {&BuildManifest::binary_hash, "build.binary_hash mismatch: contribution has \"sha256:" + std::string(64, 'e') +
                                        "\", manifest has \"changed\""},
      {&BuildManifest::binary_version, "build.binary_version mismatch: contribution has \"1.2.0\", manifest has \"changed\""},
      {&BuildManifest::build_id, "build.build_id mismatch: contribution has \"release/1.2\", manifest has \"changed\""},
      {&BuildManifest::target,
       "build.target mismatch: contribution has \"x86_64-unknown-linux-gnu\", manifest has \"changed\""},
      {&BuildManifest::generated_at,
       "signed_at mismatch: contribution has \"2025-03-14T09:26:53.123456+00:00\", manifest generated_at is "
       "\"changed\""},
  };
  EXPECT_TRUE(check_contribution_against_manifest(c, manifest_text(), m));
  for (const auto& k : cases) {
    BuildManifest changed = m;
    changed.*k.field = "changed";
    Status st = check_contribution_against_manifest(c, manifest_text(), changed);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), k.expected);
  }
}

// An envelope changed and then signed properly: the signatures hold, but the
// body no longer says what a contribution for its own fields says.
TEST(VerifyContribution, SignedEnvelopeMustStateTheFixedMembersOfItsFields) {
  const CegSignedObject original = sign_contribution(input_for(manifest_text())).value();
  const SelfAtLoginSigner signer("node-1", signer_pair());
  const struct {
    const char* member;
    json::Value value;
    std::string expected;
  } cases[] = {
      {"dimension", "provenance:build_manifest:i686",
       "`dimension` is \"provenance:build_manifest:i686\", expected "
       "\"provenance:build_manifest:x86_64-unknown-linux-gnu\""},
      {"score", 0, "`score` is 0, expected 1"},
      {"subject_key_ids", json::Array{"release/1.2", "x"}, "`subject_key_ids` is [\"release/1.2\",\"x\"], expected "
                                                            "[\"release/1.2\"]"},
      {"delegation_scope", "infra:all", "`delegation_scope` is \"infra:all\", expected \"infra:attest\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    json::Value envelope = original.signed_envelope;
    envelope.as_object().insert_or_assign(c.member, c.value);
    const SignedJsonValue signed_value = signer.sign_json(envelope).value();
    CegSignedObject changed = original;
    changed.signed_envelope = signed_value.value;
    changed.ed25519_signature_base64 = signed_value.ed25519_signature_base64;
    changed.mldsa65_signature_base64 = signed_value.mldsa65_signature_base64;
    Result<ContributionObject> o = read_contribution_object(changed.to_pretty_json());
    ASSERT_TRUE(o);
    Result<BuildManifestContribution> v = verify_contribution(*o, signer_keys());
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "signed_envelope is not a contribution body");
    ASSERT_NE(v.error().cause(), nullptr);
    EXPECT_EQ(v.error().cause()->message(), c.expected);
  }
}

}  // namespace
}  // namespace novat
