#include "core/contribution/contribution_signer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/crypto/base64.h"

namespace novat {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> decode(const std::string& text) {
  Result<std::vector<std::uint8_t>> out = base64_decode(text);
  if (!out) throw std::runtime_error(out.error().message());
  return std::move(*out);
}

HybridKeyPair pair_of(std::uint8_t ed_fill, std::uint8_t ml_fill) {
  Result<HybridKeyPair> pair =
      HybridKeyPair::from_seeds(std::vector<std::uint8_t>(32, ed_fill), std::vector<std::uint8_t>(32, ml_fill));
  if (!pair) throw std::runtime_error(pair.error().message());
  return std::move(*pair);
}

SelfAtLoginSigner signer() { return SelfAtLoginSigner("node-7", pair_of(0x11, 0x22)); }

bool verifies(const SelfAtLoginSigner& s, std::string_view message, const std::string& ed_b64,
              const std::string& ml_b64) {
  return verify_hybrid(s.ed25519_public_key(), s.mldsa65_public_key(), bytes(message), decode(ed_b64),
                       decode(ml_b64))
      .has_value();
}

TEST(SelfAtLoginSigner, ReportsItsKeyIdAndThePairsPublicKeys) {
  const SelfAtLoginSigner s = signer();
  const HybridKeyPair same = pair_of(0x11, 0x22);
  EXPECT_EQ(s.key_id(), "node-7");
  EXPECT_EQ(s.ed25519_public_key(), same.ed25519_public_key());
  EXPECT_EQ(s.mldsa65_public_key(), same.mldsa65_public_key());
}

TEST(SelfAtLoginSigner, SignBytesGivesTheBoundSignatureInBase64) {
  const SelfAtLoginSigner s = signer();
  const std::string message = "contribution body";
  Result<Base64HybridSignature> sig = s.sign_bytes(message);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->ed25519.size(), 88u);
  EXPECT_EQ(sig->ml_dsa_65.size(), 4412u);

  // Same bytes as the key pair's own bound signature.
  const HybridSignature expected = pair_of(0x11, 0x22).sign(message).value();
  EXPECT_EQ(decode(sig->ed25519), std::vector<std::uint8_t>(expected.ed25519.begin(), expected.ed25519.end()));
  EXPECT_EQ(decode(sig->ml_dsa_65),
            std::vector<std::uint8_t>(expected.ml_dsa_65.begin(), expected.ml_dsa_65.end()));

  EXPECT_TRUE(verifies(s, message, sig->ed25519, sig->ml_dsa_65));
  // The ML-DSA-65 half covers message || Ed25519 signature, not the message alone.
  Result<bool> alone = verify_mldsa65(s.mldsa65_public_key(), bytes(message), decode(sig->ml_dsa_65));
  ASSERT_TRUE(alone);
  EXPECT_FALSE(*alone);
}

TEST(SelfAtLoginSigner, SignJsonSignsTheCanonicalTextAndReturnsTheValue) {
  const SelfAtLoginSigner s = signer();
  const json::Value value = json::Object{
      {"b", 1.0},
      {"a", json::Array{true, nullptr}},
      {"\xC3\xA9", "x"},
  };
  Result<SignedJsonValue> signed_value = s.sign_json(value);
  ASSERT_TRUE(signed_value);
  EXPECT_EQ(signed_value->value, value);

  const std::string canonical = "{\"a\":[true,null],\"b\":1,\"\xC3\xA9\":\"x\"}";
  EXPECT_TRUE(verifies(s, canonical, signed_value->ed25519_signature_base64,
                       signed_value->mldsa65_signature_base64));
  // Any other layout of the same value is not what was signed.
  EXPECT_FALSE(verifies(s, "{\"a\":[true,null],\"b\":1.0,\"\xC3\xA9\":\"x\"}",
                        signed_value->ed25519_signature_base64, signed_value->mldsa65_signature_base64));
}

TEST(SelfAtLoginSigner, ValueWithoutCanonicalTextIsAnIntegrityCheckError) {
  const SelfAtLoginSigner s = signer();
  const json::Object object{{"\xFF", "x"}};
  Result<SignedJsonValue> signed_value = s.sign_json(object);
  ASSERT_FALSE(signed_value);
  EXPECT_EQ(signed_value.error().message(), "Integrity check error: JCS canonicalization failed: invalid UTF-8 key");
}

}  // namespace
}  // namespace novat
