#include "core/crypto/mldsa65/rounding.h"

#include <gtest/gtest.h>

namespace novat::mldsa65 {
namespace {

// r mod+- alpha: the representative in (-alpha/2, alpha/2].
std::int32_t mod_pm(std::int32_t r, std::int32_t alpha) {
  std::int32_t m = r % alpha;
  return m > alpha / 2 ? m - alpha : m;
}

TEST(Rounding, DecomposeMatchesItsDefinitionForEveryResidue) {
  const std::int32_t alpha = 2 * kGamma2;
  for (std::int32_t r = 0; r < kQ; ++r) {
    std::int32_t low = mod_pm(r, alpha);
    std::int32_t high = (r - low) / alpha;
    if (r - low == kQ - 1) {
      high = 0;
      low -= 1;
    }
    const Split s = decompose(r);
    ASSERT_EQ(s.high, high) << r;
    ASSERT_EQ(s.low, low) << r;
  }
}

TEST(Rounding, Power2RoundMatchesItsDefinitionForEveryResidue) {
  for (std::int32_t r = 0; r < kQ; ++r) {
    const std::int32_t low = mod_pm(r, 1 << kD);
    const Split s = power2round(r);
    ASSERT_EQ(s.high, (r - low) >> kD) << r;
    ASSERT_EQ(s.low, low) << r;
  }
}

TEST(Rounding, UseHintRecoversTheHighBitsThatMakeHintFlagged) {
  // For every r on a coarse grid and small z, UseHint(MakeHint(z, r), r) = HighBits(r + z).
  for (std::int32_t r = 0; r < kQ; r += 997) {
    for (std::int32_t z : {-kGamma2 + 1, -4096, -1, 0, 1, 4096, kGamma2 - 1}) {
      const std::int32_t r_plus_z = ((r + z) % kQ + kQ) % kQ;
      ASSERT_EQ(use_hint(make_hint(r, r_plus_z), r), high_bits(r_plus_z)) << r << " " << z;
    }
  }
}

}  // namespace
}  // namespace novat::mldsa65
