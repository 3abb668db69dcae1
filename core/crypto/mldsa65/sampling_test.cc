#include "core/crypto/mldsa65/sampling.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/mldsa65/kernels_test_fixture.h"

namespace novat::mldsa65 {
namespace {

using MaskSamplerTest = OnEveryKernelSet;

// The kept polynomials must be those of the nonces asked for, whatever order
// the attempts come in, including across the end of the 16-bit nonce range.
TEST_P(MaskSamplerTest, GivesTheMaskOfEveryAttempt) {
  std::array<std::uint8_t, kRhoPrimeBytes> seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(7 * i + 1);
  const std::vector<std::vector<std::uint16_t>> sequences = {
      {0, 5, 10, 15, 20, 25, 30},  // the signing loop
      {5, 0, 3, 8, 1},             // backwards and overlapping
      {65530, 65535, 4},           // nonces wrap around
  };
  for (const auto& kappas : sequences) {
    MaskSampler sampler(seed);
    for (std::uint16_t kappa : kappas) {
      SCOPED_TRACE(kappa);
      PolyVecL got, want;
      sampler.expand(got, kappa);
      expand_mask(want, seed, kappa);
      for (int r = 0; r < kL; ++r) EXPECT_EQ(got.p[r].c, want.p[r].c) << "polynomial " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, MaskSamplerTest, ::testing::ValuesIn(kAllKernels), kernel_set_name);

}  // namespace
}  // namespace novat::mldsa65
