/*
 * Tests of the hybrid key pair and of CryptoError's text: the order of seed checks, determinism,
 * the bound signing rule, fingerprints, encoded lengths and the verifiers' refusals. Key pairs
 * come from seeds that repeat one fill byte, so keys differ by their fill values and are the same
 * on every run. outcome() turns each verification into one string, so a wrong verdict and an
 * unexpected error both show up in a failed comparison.
 */
#include "core/hybrid_key_pair.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"

namespace novat {
namespace {

// A seed of `size` copies of `fill`; the default 32 is the length both halves accept, and other
// sizes build the malformed seeds of the refusal tests.
std::vector<std::uint8_t> seed_of(std::uint8_t fill, std::size_t size = 32) { return std::vector<std::uint8_t>(size, fill); }

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Builds the M || ed input that the ML-DSA-65 half of a bound signature signs, and the joined
// public keys that a fingerprint hashes.
std::vector<std::uint8_t> concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// "verified", "not verified" or the CryptoError text.
std::string outcome(const CryptoResult<bool>& r) {
  // An error gives its full text, so a comparison with "verified" fails showing the kind and
  // detail instead of a bare false.
  if (!r) return r.error().to_string();
  return *r ? "verified" : "not verified";
}

// Throws with the error text when the seeds are refused, so a test that needs a pair stops there
// instead of reading an empty result.
HybridKeyPair pair_of(std::uint8_t ed_fill, std::uint8_t ml_fill) {
  CryptoResult<HybridKeyPair> pair = HybridKeyPair::from_seeds(seed_of(ed_fill), seed_of(ml_fill));
  if (!pair) throw std::runtime_error(pair.error().to_string());
  return std::move(*pair);
}

TEST(CryptoError, DisplaysKindTextWithDetail) {
  const std::pair<CryptoError, const char*> cases[] = {
      {CryptoError::invalid_private_key("x"), "Invalid private key: x"},
      {CryptoError::invalid_public_key("x"), "Invalid public key: x"},
      {CryptoError::invalid_signature("x"), "Invalid signature: x"},
      {CryptoError::serialization("x"), "Serialization error: x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  EXPECT_EQ(CryptoError::invalid_signature("y").with_prefix("ctx: ").message(), "ctx: Invalid signature: y");
}

TEST(HybridKeyPair, SeedLengthsOtherThan32AreRefusedEd25519First) {
  const struct {
    std::size_t ed_size;
    std::size_t ml_size;
    const char* message;
  } cases[] = {
      {0, 32, "Invalid private key: Ed25519 seed must be 32 bytes, got 0"},
      {31, 32, "Invalid private key: Ed25519 seed must be 32 bytes, got 31"},
      {33, 32, "Invalid private key: Ed25519 seed must be 32 bytes, got 33"},
      {32, 0, "Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0"},
      {32, 31, "Invalid private key: ML-DSA-65 seed must be 32 bytes, got 31"},
      {32, 33, "Invalid private key: ML-DSA-65 seed must be 32 bytes, got 33"},
      {31, 0, "Invalid private key: Ed25519 seed must be 32 bytes, got 31"},
  };
  // The last case has both seeds malformed (31 and 0 bytes) and expects the Ed25519 text, because
  // from_seeds() derives the Ed25519 half first and returns its first failure.
  for (const auto& c : cases) {
    CryptoResult<HybridKeyPair> pair = HybridKeyPair::from_seeds(seed_of(1, c.ed_size), seed_of(2, c.ml_size));
    ASSERT_FALSE(pair) << c.message;
    EXPECT_EQ(pair.error().kind(), CryptoError::Kind::kInvalidPrivateKey);
    EXPECT_EQ(pair.error().to_string(), c.message);
  }
}

TEST(HybridKeyPair, CallerPrefixesGoInFrontOfEachHalfsError) {
  Result<HybridKeyPair> ed = HybridKeyPair::from_seeds_with_prefixes(seed_of(1, 31), seed_of(2), "Ed25519 seed parse: ",
                                                                     "ML-DSA-65 seed parse: ");
  ASSERT_FALSE(ed);
  EXPECT_EQ(ed.error().message(), "Ed25519 seed parse: Invalid private key: Ed25519 seed must be 32 bytes, got 31");
  EXPECT_EQ(ed.error().cause(), nullptr);
  Result<HybridKeyPair> ml =
      HybridKeyPair::from_seeds_with_prefixes(seed_of(1), {}, "Ed25519 seed: ", "ML-DSA-65 seed: ");
  ASSERT_FALSE(ml);
  EXPECT_EQ(ml.error().message(), "ML-DSA-65 seed: Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0");
}

TEST(HybridKeyPair, AllZeroSeedsAreAccepted) {
  EXPECT_TRUE(HybridKeyPair::from_seeds(seed_of(0), seed_of(0)));
}

// RFC 8032 section 7.1, test 1: the seed gives the published public key.
TEST(HybridKeyPair, Ed25519HalfGivesRfc8032PublicKey) {
  std::vector<std::uint8_t> seed = *hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  CryptoResult<HybridKeyPair> pair = HybridKeyPair::from_seeds(seed, seed_of(0));
  ASSERT_TRUE(pair);
  EXPECT_EQ(hex_encode(pair->ed25519_public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(HybridKeyPair, SameSeedsGiveIdenticalKeysFingerprintsAndSignatures) {
  HybridKeyPair a = pair_of(5, 6);
  HybridKeyPair b = pair_of(5, 6);
  EXPECT_EQ(a.ed25519_public_key(), b.ed25519_public_key());
  EXPECT_EQ(a.mldsa65_public_key(), b.mldsa65_public_key());
  EXPECT_EQ(a.fingerprint_hex(), b.fingerprint_hex());
  // Equal signatures follow from PureEd25519 being deterministic and from ML-DSA-65 signing with
  // rnd = 0.
  HybridSignature sa = a.sign("manifest payload");
  HybridSignature sb = b.sign("manifest payload");
  EXPECT_EQ(sa.ed25519, sb.ed25519);
  EXPECT_EQ(sa.ml_dsa_65, sb.ml_dsa_65);
}

TEST(HybridKeyPair, PostQuantumSignatureCoversMessageAndEd25519Signature) {
  HybridKeyPair pair = pair_of(1, 2);
  const std::vector<std::uint8_t> m = bytes("build record");
  HybridSignature sig = pair.sign(m);
  const auto& ed_pub = pair.ed25519_public_key();
  const auto& ml_pub = pair.mldsa65_public_key();

  EXPECT_EQ(sig.ed25519, pair.sign_ed25519(m));
  EXPECT_EQ(outcome(verify_ed25519(ed_pub, m, sig.ed25519)), "verified");
  // The ML-DSA-65 signature verifies over m followed by the 64 Ed25519 bytes but not over m alone,
  // and signing m alone gives a different signature.
  EXPECT_EQ(outcome(verify_mldsa65(ml_pub, concat(m, sig.ed25519), sig.ml_dsa_65)), "verified");
  EXPECT_EQ(outcome(verify_mldsa65(ml_pub, m, sig.ml_dsa_65)), "not verified");
  EXPECT_NE(sig.ml_dsa_65, pair.sign_mldsa65(m));
  EXPECT_EQ(outcome(verify_hybrid(ed_pub, ml_pub, m, sig)), "verified");
}

TEST(HybridKeyPair, HybridVerificationFailsWhenOneByteChanges) {
  HybridKeyPair pair = pair_of(3, 4);
  const std::vector<std::uint8_t> m = bytes("payload");
  const HybridSignature good = pair.sign(m);
  const auto& ed_pub = pair.ed25519_public_key();
  const auto& ml_pub = pair.mldsa65_public_key();

  std::vector<std::uint8_t> other = m;
  // Flipping one bit of the message breaks the Ed25519 check, so the hybrid result is false
  // without any error.
  other[0] ^= 1;
  EXPECT_EQ(outcome(verify_hybrid(ed_pub, ml_pub, other, good)), "not verified");
  HybridSignature bad_ed = good;
  // A changed Ed25519 signature fails its own check, and it would also fail the ML-DSA-65 check,
  // whose message includes those 64 bytes.
  bad_ed.ed25519[3] ^= 1;
  EXPECT_EQ(outcome(verify_hybrid(ed_pub, ml_pub, m, bad_ed)), "not verified");
  HybridSignature bad_ml = good;
  // Byte 100 lies inside the 3309-byte ML-DSA-65 signature; the signature still decodes, so the
  // change shows as not verified rather than as an error.
  bad_ml.ml_dsa_65[100] ^= 1;
  EXPECT_EQ(outcome(verify_hybrid(ed_pub, ml_pub, m, bad_ml)), "not verified");
}

TEST(HybridKeyPair, MlDsaSignaturesVerifyOnlyWithTheEmptyContext) {
  HybridKeyPair pair = pair_of(7, 8);
  const std::vector<std::uint8_t> m = bytes("novat-build-tool self-test");
  const mldsa65::Signature sig = pair.sign_mldsa65(m);
  const std::vector<std::uint8_t> ctx = bytes("c");
  // Both calls check the same signature, which was made with the empty context; the one-byte
  // context "c" gives false, not an error.
  Result<bool> empty_ctx = mldsa65::verify(pair.mldsa65_public_key(), m, sig, {});
  ASSERT_TRUE(empty_ctx);
  EXPECT_TRUE(*empty_ctx);
  Result<bool> with_ctx = mldsa65::verify(pair.mldsa65_public_key(), m, sig, ctx);
  ASSERT_TRUE(with_ctx);
  EXPECT_FALSE(*with_ctx);
}

TEST(HybridKeyPair, FingerprintIsSha256OfBothPublicKeysInOrder) {
  HybridKeyPair pair = pair_of(9, 10);
  // Computed with OpenSSL's SHA256() over the 1984 bytes.
  std::vector<std::uint8_t> joined = concat(pair.ed25519_public_key(), pair.mldsa65_public_key());
  ASSERT_EQ(joined.size(), 1984u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(joined.data(), joined.size(), digest);
  EXPECT_EQ(pair.fingerprint_hex(), hex_encode(digest));
  EXPECT_EQ(pair.fingerprint_hex().size(), 64u);

  // Changing either seed's fill byte changes the fingerprint, and hashing the keys in the other
  // order does not give it.
  EXPECT_NE(pair.fingerprint_hex(), pair_of(11, 10).fingerprint_hex());
  EXPECT_NE(pair.fingerprint_hex(), pair_of(9, 11).fingerprint_hex());
  std::vector<std::uint8_t> swapped = concat(pair.mldsa65_public_key(), pair.ed25519_public_key());
  SHA256(swapped.data(), swapped.size(), digest);
  EXPECT_NE(pair.fingerprint_hex(), hex_encode(digest));
}

TEST(HybridKeyPair, KeysAndSignaturesHaveTheirBase64Lengths) {
  HybridKeyPair pair = pair_of(1, 1);
  HybridSignature sig = pair.sign("m");
  // Base64 writes 4 characters for each 3 bytes, rounding up: 32 bytes make 11 groups and 44
  // characters, 1952 make 651 and 2604, 64 make 22 and 88, and 3309 make 1103 and 4412.
  EXPECT_EQ(base64_encode(pair.ed25519_public_key()).size(), 44u);
  EXPECT_EQ(base64_encode(pair.mldsa65_public_key()).size(), 2604u);
  EXPECT_EQ(base64_encode(sig.ed25519).size(), 88u);
  EXPECT_EQ(base64_encode(sig.ml_dsa_65).size(), 4412u);
}

TEST(Verify, RefusesMalformedInputsWithTheirKinds) {
  HybridKeyPair pair = pair_of(1, 2);
  const std::vector<std::uint8_t> m = bytes("m");
  HybridSignature sig = pair.sign(m);
  // Each malformed input is one byte short of the real one: 63 of the 64 Ed25519 signature bytes
  // and 3308 of the 3309 ML-DSA-65 ones.
  std::vector<std::uint8_t> ed63(sig.ed25519.begin(), sig.ed25519.end() - 1);
  std::vector<std::uint8_t> ml3308(sig.ml_dsa_65.begin(), sig.ml_dsa_65.end() - 1);
  std::array<std::uint8_t, 32> no_point{};
  no_point[0] = 2;  // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root

  CryptoResult<bool> r = verify_ed25519(pair.ed25519_public_key(), m, ed63);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Invalid signature: Ed25519 signature must be 64 bytes, got 63");

  r = verify_ed25519(no_point, m, sig.ed25519);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::kInvalidPublicKey);

  r = verify_mldsa65(pair.mldsa65_public_key(), m, ml3308);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::kInvalidSignature);
  // Only the prefix of the ML-DSA-65 detail is fixed; the reason after it is not checked.
  EXPECT_TRUE(r.error().detail().starts_with("ML-DSA-65: ")) << r.error().detail();

  // A 1951-byte public key, one short of 1952, is refused as InvalidPublicKey even though the
  // signature is valid.
  r = verify_mldsa65(std::span(pair.mldsa65_public_key()).first(1951), m, sig.ml_dsa_65);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::kInvalidPublicKey);
}

}  // namespace
}  // namespace novat
