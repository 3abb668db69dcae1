/*
 * Tests the hybrid key pair. Seeds of exactly 32 bytes build an Ed25519 half and an ML-DSA-65
 * half. sign() gives the same pair of signatures for the same keys, and its ML-DSA-65 half covers
 * the message followed by the Ed25519 signature. verify_hybrid() reports which half failed and
 * whether a primitive error lies behind it. Seeds are made by filling bytes, so pair_of(a, b)
 * rebuilds identical keys for the same fills. The outcome() overloads turn both result kinds into
 * text, so the copying and in-place verifiers can be compared case by case.
 */
#include "core/keys/hybrid_key_pair.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"

namespace novat {
namespace {

// The default of 32 is the size both halves require; other sizes serve the refusal cases.
std::vector<std::uint8_t> seed_of(std::uint8_t fill, std::size_t size = 32) { return std::vector<std::uint8_t>(size, fill); }

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Builds a || b, which rebuilds the exact bytes the ML-DSA-65 half signs and the bytes the
// fingerprint hashes.
std::vector<std::uint8_t> concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// "verified", "not verified" or the error text.
std::string outcome(const Result<bool>& r) {
  // A refused input yields its error text, so it never compares equal to a plain "not verified"
  // verdict.
  if (!r) return r.error().message();
  return *r ? "verified" : "not verified";
}

// "verified", or the error verify_hybrid's rejection reports.
std::string outcome(const std::expected<void, HybridRejection>& r) {
  // to_error() gives the same message a caller of verify_hybrid would report.
  if (!r) return r.error().to_error().message();
  return "verified";
}

HybridKeyPair pair_of(std::uint8_t ed_fill, std::uint8_t ml_fill) {
  Result<HybridKeyPair> pair = HybridKeyPair::from_seeds(seed_of(ed_fill), seed_of(ml_fill));
  // Throws instead of asserting, because gtest's ASSERT macros only work in functions returning
  // void.
  if (!pair) throw std::runtime_error(pair.error().message());
  return std::move(*pair);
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
  // The last case has both seeds wrong; only the Ed25519 fault is reported, so the Ed25519 seed is
  // checked first.
  for (const auto& c : cases) {
    Result<HybridKeyPair> pair = HybridKeyPair::from_seeds(seed_of(1, c.ed_size), seed_of(2, c.ml_size));
    ASSERT_FALSE(pair) << c.message;
    EXPECT_EQ(pair.error().message(), c.message);
  }
}

TEST(HybridKeyPair, CallerContextsGoInFrontOfEachHalfsError) {
  // Each context is put before its own half's error with ": ", and cause() is null, so the context
  // is folded into one message rather than chained.
  Result<HybridKeyPair> ed =
      HybridKeyPair::from_seeds_in(seed_of(1, 31), seed_of(2), "Ed25519 seed parse", "ML-DSA-65 seed parse");
  ASSERT_FALSE(ed);
  EXPECT_EQ(ed.error().message(), "Ed25519 seed parse: Invalid private key: Ed25519 seed must be 32 bytes, got 31");
  EXPECT_EQ(ed.error().cause(), nullptr);
  Result<HybridKeyPair> ml =
      HybridKeyPair::from_seeds_in(seed_of(1), {}, "Ed25519 seed", "ML-DSA-65 seed");
  ASSERT_FALSE(ml);
  EXPECT_EQ(ml.error().message(), "ML-DSA-65 seed: Invalid private key: ML-DSA-65 seed must be 32 bytes, got 0");
}

TEST(HybridKeyPair, AllZeroSeedsAreAccepted) {
  EXPECT_TRUE(HybridKeyPair::from_seeds(seed_of(0), seed_of(0)));
}

// RFC 8032 section 7.1, test 1: the seed gives the published public key.
TEST(HybridKeyPair, Ed25519HalfGivesRfc8032PublicKey) {
  std::vector<std::uint8_t> seed = *hex_decode("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  // The Ed25519 public key depends only on its own seed, so any valid ML-DSA-65 seed can sit
  // beside it here.
  Result<HybridKeyPair> pair = HybridKeyPair::from_seeds(seed, seed_of(0));
  ASSERT_TRUE(pair);
  EXPECT_EQ(hex_encode(pair->ed25519_public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(HybridKeyPair, SameSeedsGiveIdenticalKeysFingerprintsAndSignatures) {
  HybridKeyPair a = pair_of(5, 6);
  HybridKeyPair b = pair_of(5, 6);
  EXPECT_EQ(a.ed25519_public_key(), b.ed25519_public_key());
  EXPECT_EQ(a.mldsa65_public_key(), b.mldsa65_public_key());
  EXPECT_EQ(a.fingerprint_hex(), b.fingerprint_hex());
  // Equal keys give equal bytes in both halves, so signing is deterministic for both schemes.
  HybridSignature sa = a.sign("manifest payload").value();
  HybridSignature sb = b.sign("manifest payload").value();
  EXPECT_EQ(sa.ed25519, sb.ed25519);
  EXPECT_EQ(sa.ml_dsa_65, sb.ml_dsa_65);
}

TEST(HybridKeyPair, PostQuantumSignatureCoversMessageAndEd25519Signature) {
  HybridKeyPair pair = pair_of(1, 2);
  const std::vector<std::uint8_t> m = bytes("build record");
  HybridSignature sig = pair.sign(m).value();
  const auto& ed_pub = pair.ed25519_public_key();
  const auto& ml_pub = pair.mldsa65_public_key();

  // Recomputing from seed 1 alone shows the hybrid's Ed25519 half is the plain Ed25519 signature
  // of m.
  EXPECT_EQ(sig.ed25519, Ed25519SigningKey::from_seed(seed_of(1)).value().sign(m).value());
  EXPECT_EQ(outcome(verify_ed25519(ed_pub, m, sig.ed25519)), "verified");
  // The ML-DSA-65 half verifies over m || Ed25519 signature but not over m alone, and so differs
  // from sign_mldsa65(m); this binds the two halves together.
  EXPECT_EQ(outcome(verify_mldsa65(ml_pub, concat(m, sig.ed25519), sig.ml_dsa_65)), "verified");
  EXPECT_EQ(outcome(verify_mldsa65(ml_pub, m, sig.ml_dsa_65)), "not verified");
  EXPECT_NE(sig.ml_dsa_65, pair.sign_mldsa65(m));
  EXPECT_EQ(outcome(verify_hybrid(ed_pub, ml_pub, m, sig)), "verified");
}

TEST(HybridKeyPair, HybridVerificationNamesTheHalfThatAChangedByteBreaks) {
  HybridKeyPair pair = pair_of(3, 4);
  const std::vector<std::uint8_t> m = bytes("payload");
  const HybridSignature good = pair.sign(m).value();
  const auto& ed_pub = pair.ed25519_public_key();
  const auto& ml_pub = pair.mldsa65_public_key();
  constexpr std::string_view kEd = "Ed25519 signature does not verify";
  constexpr std::string_view kMl = "ML-DSA-65 signature does not verify";

  std::vector<std::uint8_t> other = m;
  // Flipping the low bit of the first byte turns "payload" into "qayload".
  other[0] ^= 1;
  HybridSignature bad_ed = good;
  bad_ed.ed25519[3] ^= 1;
  HybridSignature bad_ml = good;
  // Byte 100 lies well inside the ML-DSA-65 signature, so only that half changes.
  bad_ml.ml_dsa_65[100] ^= 1;
  // An Ed25519 signature of another message, with its own bound ML-DSA-65
  // half: each half verifies alone, but not as the signature of `m`.
  HybridSignature foreign = pair.sign(other).value();
  HybridSignature mixed = good;
  mixed.ml_dsa_65 = foreign.ml_dsa_65;
  // The reference members bind to locals declared above, which outlive the loop.
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& message;
    const HybridSignature& signature;
    std::optional<SignatureHalf> failed;
  } cases[] = {
      {"intact", m, good, std::nullopt},
      {"message changed", other, good, SignatureHalf::kEd25519},
      {"Ed25519 byte changed", m, bad_ed, SignatureHalf::kEd25519},
      {"ML-DSA-65 byte changed", m, bad_ml, SignatureHalf::kMlDsa65},
      {"ML-DSA-65 half of another message", m, mixed, SignatureHalf::kMlDsa65},
  };
  for (const auto& c : cases) {
    // A changed message is blamed on the Ed25519 half, even though the ML-DSA-65 half covers the
    // message too.
    const auto r = verify_hybrid(ed_pub, ml_pub, c.message, c.signature);
    // Checked in place, the verdict is the same and the message is left as it was.
    std::string text(c.message.begin(), c.message.end());
    const auto in_place = verify_hybrid_in_place(ed_pub, ml_pub, text, c.signature.ed25519, c.signature.ml_dsa_65);
    EXPECT_EQ(outcome(in_place), outcome(r)) << c.name;
    EXPECT_EQ(text, std::string(c.message.begin(), c.message.end())) << c.name;
    if (!c.failed) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().half, *c.failed) << c.name;
    // An empty reason means the signature was well-formed and simply did not verify; the next test
    // shows reason filled by a primitive error.
    EXPECT_FALSE(r.error().reason) << c.name;
    EXPECT_EQ(r.error().to_error().message(), *c.failed == SignatureHalf::kEd25519 ? kEd : kMl) << c.name;
  }
}

TEST(HybridKeyPair, HalfThatCannotBeCheckedCarriesThePrimitivesErrorAsCause) {
  HybridKeyPair pair = pair_of(3, 4);
  const std::vector<std::uint8_t> m = bytes("payload");
  const HybridSignature good = pair.sign(m).value();
  // Dropping the last byte leaves 3308 bytes, one short of a signature. The primitive refuses it
  // with an error instead of returning false.
  const std::vector<std::uint8_t> ml_short(good.ml_dsa_65.begin(), good.ml_dsa_65.end() - 1);

  // This overload takes the two halves as separate spans.
  const auto r = verify_hybrid(pair.ed25519_public_key(), pair.mldsa65_public_key(), m, good.ed25519, ml_short);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().half, SignatureHalf::kMlDsa65);
  ASSERT_TRUE(r.error().reason);
  // chain() lists the outer message first, then its cause.
  const std::vector<std::string> chain = r.error().to_error().chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0], "ML-DSA-65 signature does not verify");
  EXPECT_TRUE(chain[1].starts_with("Invalid signature: ML-DSA-65: ")) << chain[1];

  std::array<std::uint8_t, 32> no_point{};
  no_point[0] = 2;
  // With an undecodable Ed25519 key, the Ed25519 half is blamed and the key error becomes its
  // reason.
  const auto ed = verify_hybrid(no_point, pair.mldsa65_public_key(), m, good);
  ASSERT_FALSE(ed);
  EXPECT_EQ(ed.error().half, SignatureHalf::kEd25519);
  ASSERT_TRUE(ed.error().reason);
  EXPECT_TRUE(ed.error().reason->message().starts_with("Invalid public key: ")) << ed.error().reason->message();
}

TEST(HybridKeyPair, SignInPlaceLeavesTheMessageAsItWasAndMatchesSign) {
  HybridKeyPair pair = pair_of(5, 6);
  std::string message = "manifest payload";
  // Reserves room for one Ed25519 signature past the message's end. The test then requires the
  // message to read as before and the signature to equal sign()'s.
  message.reserve(message.size() + ed25519::kSignatureBytes);
  const HybridSignature in_place = pair.sign_in_place(message).value();
  EXPECT_EQ(message, "manifest payload");
  const HybridSignature copied = pair.sign(message).value();
  EXPECT_EQ(in_place.ed25519, copied.ed25519);
  EXPECT_EQ(in_place.ml_dsa_65, copied.ml_dsa_65);
}

TEST(HybridKeyPair, MlDsaSignaturesVerifyOnlyWithTheEmptyContext) {
  HybridKeyPair pair = pair_of(7, 8);
  const std::vector<std::uint8_t> m = bytes("novat-build-tool self-test");
  const mldsa65::Signature sig = pair.sign_mldsa65(m);
  const std::vector<std::uint8_t> ctx = bytes("c");
  // Signing used the empty context, so verifying with the one-byte context "c" gives false rather
  // than an error.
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
  // 32 Ed25519 bytes plus 1952 ML-DSA-65 bytes give 1984.
  ASSERT_EQ(joined.size(), 1984u);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(joined.data(), joined.size(), digest);
  EXPECT_EQ(pair.fingerprint_hex(), hex_encode(digest));
  // SHA-256 gives 32 bytes, which are 64 hex digits.
  EXPECT_EQ(pair.fingerprint_hex().size(), 64u);

  EXPECT_NE(pair.fingerprint_hex(), pair_of(11, 10).fingerprint_hex());
  EXPECT_NE(pair.fingerprint_hex(), pair_of(9, 11).fingerprint_hex());
  // Hashing the ML-DSA-65 key first gives another digest, so the key order is part of the
  // fingerprint.
  std::vector<std::uint8_t> swapped = concat(pair.mldsa65_public_key(), pair.ed25519_public_key());
  SHA256(swapped.data(), swapped.size(), digest);
  EXPECT_NE(pair.fingerprint_hex(), hex_encode(digest));
}

TEST(HybridKeyPair, KeysAndSignaturesHaveTheirBase64Lengths) {
  HybridKeyPair pair = pair_of(1, 1);
  HybridSignature sig = pair.sign("m").value();
  // Padded Base64 takes 4 characters per started 3 bytes: 32 bytes give 11 groups, or 44
  // characters; 1952 give 651, or 2604; 64 give 22, or 88. The 4412 characters are 1103 groups, a
  // 3309-byte ML-DSA-65 signature.
  EXPECT_EQ(base64_encode(pair.ed25519_public_key()).size(), 44u);
  EXPECT_EQ(base64_encode(pair.mldsa65_public_key()).size(), 2604u);
  EXPECT_EQ(base64_encode(sig.ed25519).size(), 88u);
  EXPECT_EQ(base64_encode(sig.ml_dsa_65).size(), 4412u);
}

TEST(Verify, RefusesMalformedInputsWithTheirKinds) {
  HybridKeyPair pair = pair_of(1, 2);
  const std::vector<std::uint8_t> m = bytes("m");
  HybridSignature sig = pair.sign(m).value();
  std::vector<std::uint8_t> ed63(sig.ed25519.begin(), sig.ed25519.end() - 1);
  // 3309 - 1 leaves 3308 bytes.
  std::vector<std::uint8_t> ml3308(sig.ml_dsa_65.begin(), sig.ml_dsa_65.end() - 1);
  std::array<std::uint8_t, 32> no_point{};
  no_point[0] = 2;  // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root

  Result<bool> r = verify_ed25519(pair.ed25519_public_key(), m, ed63);
  ASSERT_FALSE(r);
  // The Ed25519 length error is matched in full with both sizes. The ML-DSA-65 errors below are
  // matched by prefix only, since their detail comes from the primitive.
  EXPECT_EQ(r.error().message(), "Invalid signature: Ed25519 signature must be 64 bytes, got 63");

  r = verify_ed25519(no_point, m, sig.ed25519);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Invalid public key: ")) << r.error().message();

  r = verify_mldsa65(pair.mldsa65_public_key(), m, ml3308);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Invalid signature: ML-DSA-65: ")) << r.error().message();

  // first(1951) drops the last byte of the 1952-byte key.
  r = verify_mldsa65(std::span(pair.mldsa65_public_key()).first(1951), m, sig.ml_dsa_65);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid public key: ML-DSA-65 public key must be 1952 bytes, got 1951");
}

}  // namespace
}  // namespace novat
