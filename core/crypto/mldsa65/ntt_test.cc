#include "core/crypto/mldsa65/ntt.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "core/crypto/mldsa65/kernels_test_fixture.h"
#include "core/crypto/mldsa65/reduce.h"

namespace novat::mldsa65 {
namespace {

Coeffs random_coeffs(std::mt19937& rng, std::int32_t bound) {
  std::uniform_int_distribution<std::int32_t> dist(-bound + 1, bound - 1);
  Coeffs a;
  for (auto& x : a) x = dist(rng);
  return a;
}

// Schoolbook product in Z_q[X]/(X^256 + 1), coefficients in [0, q).
Coeffs negacyclic_product(const Coeffs& a, const Coeffs& b) {
  std::array<std::int64_t, kN> r{};
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) {
      std::int64_t p = std::int64_t{a[i]} * b[j] % kQ;
      if (i + j < kN) r[i + j] += p;
      else r[i + j - kN] -= p;
    }
  Coeffs out;
  for (int i = 0; i < kN; ++i) out[i] = static_cast<std::int32_t>(((r[i] % kQ) + kQ) % kQ);
  return out;
}

Coeffs multiply_via_ntt(Coeffs a, Coeffs b) {
  ntt(a);
  ntt(b);
  Coeffs r;
  pointwise_montgomery(r, a, b);
  inverse_ntt_to_mont(r);
  for (auto& x : r) x = freeze(x);
  return r;
}

using NttTest = OnEveryKernelSet;

TEST_P(NttTest, ProductThroughTransformEqualsSchoolbookProduct) {
  std::mt19937 rng(1);
  for (int round = 0; round < 4; ++round) {
    const Coeffs a = random_coeffs(rng, kQ), b = random_coeffs(rng, 1 << 19);
    EXPECT_EQ(multiply_via_ntt(a, b), negacyclic_product(a, b));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, NttTest, ::testing::ValuesIn(kAllKernels), kernel_set_name);

struct KernelFunctions {
  Kernels set;
  void (*ntt)(Coeffs&);
  void (*inverse)(Coeffs&);
  void (*product)(Coeffs&, const Coeffs&, const Coeffs&);
  void (*product_acc)(Coeffs&, const Coeffs&, const Coeffs&);
};

TEST(NttKernels, VectorKernelsMatchPortableBitForBit) {
  const KernelFunctions vector_sets[] = {
      {Kernels::kAvx2, avx2::ntt, avx2::inverse_ntt_to_mont, avx2::pointwise_montgomery,
       avx2::pointwise_montgomery_acc},
      {Kernels::kAvx512, avx512::ntt, avx512::inverse_ntt_to_mont, avx512::pointwise_montgomery,
       avx512::pointwise_montgomery_acc},
  };
  for (const auto& k : vector_sets) {
    if (!kernels_available(k.set)) continue;
    SCOPED_TRACE(kernels_name(k.set));
    std::mt19937 rng(2);
    for (int round = 0; round < 50; ++round) {
      const Coeffs a = random_coeffs(rng, kQ), b = random_coeffs(rng, kQ), wide = random_coeffs(rng, 8 * kQ);
      Coeffs p1 = a, v1 = a;
      portable::ntt(p1);
      k.ntt(v1);
      EXPECT_EQ(p1, v1);
      Coeffs p2 = wide, v2 = wide;
      portable::inverse_ntt_to_mont(p2);
      k.inverse(v2);
      EXPECT_EQ(p2, v2);
      Coeffs p3 = b, v3 = b;
      portable::pointwise_montgomery(p3, a, b);
      k.product(v3, a, b);
      EXPECT_EQ(p3, v3);
      portable::pointwise_montgomery_acc(p3, a, wide);
      k.product_acc(v3, a, wide);
      EXPECT_EQ(p3, v3);
    }
  }
}

}  // namespace
}  // namespace novat::mldsa65
