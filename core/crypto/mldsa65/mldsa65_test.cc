#include "core/crypto/mldsa65/mldsa65.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/mldsa65/kernels_test_fixture.h"
#include "core/crypto/mldsa65/signing.h"

namespace novat::mldsa65 {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, kSeedBytes> seed_of(std::uint8_t fill) {
  std::array<std::uint8_t, kSeedBytes> s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(fill + 7 * i);
  return s;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

bool verifies(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> msg, std::span<const std::uint8_t> sig,
              std::span<const std::uint8_t> ctx = {}) {
  auto r = verify(pk, msg, sig, ctx);
  return r.has_value() && *r;
}

// Every test runs on every kernel set the processor has.
class MlDsa65Test : public OnEveryKernelSet {
 protected:
  void SetUp() override {
    OnEveryKernelSet::SetUp();
    if (IsSkipped()) return;
    pair_ = keygen(seed_of(1));
    sig_ = sign(pair_.secret_key, msg_).value();
  }

  KeyPair pair_;
  Bytes msg_ = text("build manifest payload");
  Signature sig_{};
};

TEST_P(MlDsa65Test, SameSeedGivesSameKeysAndSignature) {
  const KeyPair again = keygen(seed_of(1));
  EXPECT_EQ(again.public_key, pair_.public_key);
  EXPECT_TRUE(std::ranges::equal(again.secret_key.bytes(), pair_.secret_key.bytes()));
  EXPECT_EQ(sign(again.secret_key, msg_).value(), sig_);
  EXPECT_NE(keygen(seed_of(2)).public_key, pair_.public_key);
}

TEST_P(MlDsa65Test, SignatureVerifies) { EXPECT_TRUE(verifies(pair_.public_key, msg_, sig_)); }

TEST_P(MlDsa65Test, OneFlippedByteAnywhereFailsVerification) {
  for (std::size_t i : {std::size_t{0}, msg_.size() - 1}) {
    Bytes m = msg_;
    m[i] ^= 0x01;
    EXPECT_FALSE(verifies(pair_.public_key, m, sig_)) << "message byte " << i;
  }
  // c~, the first and last byte of z, a hint index and a hint count.
  for (std::size_t i : {0, 47, 48, 3247, 3248, 3308}) {
    Signature s = sig_;
    s[i] ^= 0x01;
    EXPECT_FALSE(verifies(pair_.public_key, msg_, s)) << "signature byte " << i;
  }
  // rho and t1.
  for (std::size_t i : {0, 31, 32, 1951}) {
    PublicKey pk = pair_.public_key;
    pk[i] ^= 0x01;
    EXPECT_FALSE(verifies(pk, msg_, sig_)) << "public key byte " << i;
  }
}

TEST_P(MlDsa65Test, EmptyContextSignatureFailsUnderAnyOtherContext) {
  const Bytes ctx = text("ctx");
  EXPECT_FALSE(verifies(pair_.public_key, msg_, sig_, ctx));
  auto with_ctx = sign_with_context(pair_.secret_key, msg_, ctx);
  ASSERT_TRUE(with_ctx.has_value());
  EXPECT_NE(*with_ctx, sig_);
  EXPECT_TRUE(verifies(pair_.public_key, msg_, *with_ctx, ctx));
  EXPECT_FALSE(verifies(pair_.public_key, msg_, *with_ctx));
  // The empty context passed explicitly is the default.
  EXPECT_EQ(sign_with_context(pair_.secret_key, msg_, {}).value(), sig_);
}

TEST_P(MlDsa65Test, OversizedZIsRejectedNotAnError) {
  // The first z field encodes gamma1 - z; 0 gives z = gamma1, beyond gamma1 - beta.
  Signature s = sig_;
  s[48] = 0;
  s[49] = 0;
  s[50] &= 0xF0;
  auto r = verify(pair_.public_key, msg_, s);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
}

TEST_P(MlDsa65Test, UndecodableInputsGiveTheirMessages) {
  Signature count_above_omega = sig_;
  count_above_omega[3308] = 56;
  Signature nonzero_padding = sig_;
  std::fill(nonzero_padding.begin() + 3248, nonzero_padding.end(), 0);  // no hints at all...
  nonzero_padding[3250] = 9;  // ...but a stray index in the unused part
  Signature decreasing_count = sig_;
  decreasing_count[3303] = 5;
  decreasing_count[3304] = 4;
  Signature unsorted = sig_;
  std::fill(unsorted.begin() + 3248, unsorted.end(), 0);
  unsorted[3248] = 7;
  unsorted[3249] = 7;
  std::fill(unsorted.begin() + 3303, unsorted.end(), 2);

  const Bytes long_ctx(256, 0);
  struct Case {
    std::string name;
    Result<bool> result;
    std::string message;
  };
  const Case cases[] = {
      {"short public key", verify(Bytes(5), msg_, sig_), "public key must be 1952 bytes, got 5"},
      {"long public key", verify(Bytes(1953), msg_, sig_), "public key must be 1952 bytes, got 1953"},
      {"short signature", verify(pair_.public_key, msg_, Bytes(12)), "signature must be 3309 bytes, got 12"},
      {"long signature", verify(pair_.public_key, msg_, Bytes(3310)), "signature must be 3309 bytes, got 3310"},
      {"long context", verify(pair_.public_key, msg_, sig_, long_ctx), "context must be at most 255 bytes, got 256"},
      {"hint count above omega", verify(pair_.public_key, msg_, count_above_omega), "malformed hint encoding"},
      {"hint padding not zero", verify(pair_.public_key, msg_, nonzero_padding), "malformed hint encoding"},
      {"hint counts decrease", verify(pair_.public_key, msg_, decreasing_count), "malformed hint encoding"},
      {"hint indices repeat", verify(pair_.public_key, msg_, unsorted), "malformed hint encoding"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().message(), c.message) << c.name;
  }
}

TEST_P(MlDsa65Test, SigningRefusesContextsLongerThan255Bytes) {
  EXPECT_TRUE(sign_with_context(pair_.secret_key, msg_, Bytes(255, 1)).has_value());
  auto r = sign_with_context(pair_.secret_key, msg_, Bytes(256, 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "context must be at most 255 bytes, got 256");
}

TEST_P(MlDsa65Test, SigningGivesUpWhenEveryAttemptUpToTheBoundIsRejected) {
  // The fewest attempts that sign msg_; its first attempt is rejected, so one
  // fewer must fail rather than loop on or return a rejected candidate.
  int needed = 1;
  Result<Signature> sig = sign_with_attempt_bound(pair_.secret_key, msg_, {}, needed);
  while (!sig.has_value() && needed < 64) sig = sign_with_attempt_bound(pair_.secret_key, msg_, {}, ++needed);
  ASSERT_TRUE(sig.has_value());
  ASSERT_GT(needed, 1) << "the fixture message must need more than one attempt";
  EXPECT_EQ(*sig, sig_);
  for (int bound : {needed - 1, 0}) {
    auto r = sign_with_attempt_bound(pair_.secret_key, msg_, {}, bound);
    ASSERT_FALSE(r.has_value()) << bound;
    EXPECT_EQ(r.error().message(), "no signature within " + std::to_string(bound) + " attempts");
  }
}

TEST_P(MlDsa65Test, DecodedSecretKeySignsLikeTheOriginal) {
  auto sk = decode_secret_key(pair_.secret_key.bytes());
  ASSERT_TRUE(sk.has_value());
  EXPECT_EQ(sign(*sk, msg_).value(), sig_);
}

TEST_P(MlDsa65Test, SecretKeyDecodingRefusesBadLengthsAndCoefficients) {
  const Bytes good(pair_.secret_key.bytes().begin(), pair_.secret_key.bytes().end());
  EXPECT_EQ(decode_secret_key(Bytes(good.begin(), good.end() - 1)).error().message(),
            "secret key must be 4032 bytes, got 4031");
  Bytes s1_field_9 = good;
  s1_field_9[128] = static_cast<std::uint8_t>((s1_field_9[128] & 0xF0) | 9);  // eta - 9 = -5
  Bytes s2_field_15 = good;
  s2_field_15[1535] |= 0xF0;
  for (const Bytes& bad : {s1_field_9, s2_field_15}) {
    auto r = decode_secret_key(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "secret key has an s1 or s2 coefficient outside [-4, 4]");
  }
}

TEST_P(MlDsa65Test, MovedFromSecretKeyIsWiped) {
  SecretKey moved = std::move(pair_.secret_key);
  EXPECT_TRUE(std::ranges::all_of(pair_.secret_key.bytes(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_FALSE(std::ranges::all_of(moved.bytes(), [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Kernels, MlDsa65Test, ::testing::ValuesIn(kAllKernels), kernel_set_name);

}  // namespace
}  // namespace novat::mldsa65
