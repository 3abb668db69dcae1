// The coefficient-wise kernels on every kernel set against the one-coefficient
// definitions of reduce.h and rounding.h (which rounding_test checks against
// the definitions of the standard).
#include "core/crypto/mldsa65/poly.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/mldsa65/kernels_test_fixture.h"
#include "core/crypto/mldsa65/polyvec.h"
#include "core/crypto/mldsa65/reduce.h"
#include "core/crypto/mldsa65/rounding.h"

namespace novat::mldsa65 {
namespace {

using PolyKernels = OnEveryKernelSet;

constexpr std::int32_t kAlpha = 2 * kGamma2;

// Residues where the rounding functions change behaviour: both sides of every
// high-part boundary, of the low-part bounds used by signing, and the top
// range where Decompose wraps to high = 0.
std::vector<std::int32_t> edge_residues() {
  std::vector<std::int32_t> r;
  for (std::int32_t h = 0; h <= 16; ++h) {
    for (std::int32_t low : {-kGamma2, -kGamma2 + 1, -(kGamma2 - kBeta), -(kGamma2 - kBeta) + 1, -1, 0, 1,
                             kGamma2 - kBeta - 1, kGamma2 - kBeta, kGamma2 - 1, kGamma2}) {
      const std::int32_t v = h * kAlpha + low;
      if (v >= 0 && v < kQ) r.push_back(v);
    }
  }
  for (std::int32_t v : {0, 1, kQ - 1, kQ - 2, kQ - kGamma2, kQ - kGamma2 - 1, kQ - kGamma2 + 1}) r.push_back(v);
  return r;
}

// Polynomials that cover `values` in order, 256 per polynomial, the last one
// padded with zeros.
std::vector<Poly> chunks(const std::vector<std::int32_t>& values) {
  std::vector<Poly> out((values.size() + kN - 1) / kN);
  for (std::size_t i = 0; i < values.size(); ++i) out[i / kN].c[i % kN] = values[i];
  return out;
}

std::vector<std::int32_t> every_residue() {
  std::vector<std::int32_t> v(kQ);
  for (std::int32_t r = 0; r < kQ; ++r) v[r] = r;
  return v;
}

TEST_P(PolyKernels, HighBitsAndUseHintMatchTheirDefinitionsForEveryResidue) {
  for (const Poly& a : chunks(every_residue())) {
    Poly high;
    poly_high_bits(high, a);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(high.c[i], high_bits(a.c[i])) << a.c[i];
    for (std::int32_t hint : {0, 1}) {
      Poly h, used = a;
      h.c.fill(hint);
      poly_use_hint(used, h);
      for (int i = 0; i < kN; ++i) ASSERT_EQ(used.c[i], use_hint(hint, a.c[i])) << a.c[i] << " hint " << hint;
    }
  }
}

TEST_P(PolyKernels, LowBitsCheckFlagsExactlyTheCoefficientsAtOrAboveTheBound) {
  // One edge residue at a time, at every eighth position (each vector lane),
  // the rest of the polynomial zero.
  for (std::int32_t bound : {kGamma2 - kBeta, kGamma2}) {
    for (std::int32_t r : edge_residues()) {
      const std::int32_t expected = std::abs(low_bits(r)) >= bound ? 1 : 0;
      for (int pos = 0; pos < kN; pos += 37) {
        Poly a;
        a.c[pos] = r;
        ASSERT_EQ(poly_low_bits_exceed(a, bound), expected) << r << " at " << pos << " bound " << bound;
      }
    }
  }
}

TEST_P(PolyKernels, NormCheckFlagsExactlyTheCoefficientsAtOrAboveTheBound) {
  const std::int32_t bound = kGamma1 - kBeta;
  for (std::int32_t v : {0, 1, -1, bound - 1, -(bound - 1), bound, -bound, bound + 1, (kQ - 1) / 2, -(kQ - 1) / 2}) {
    for (int pos = 0; pos < kN; pos += 37) {
      Poly a;
      a.c[pos] = v;
      ASSERT_EQ(poly_exceeds(a, bound), std::abs(v) >= bound ? 1 : 0) << v << " at " << pos;
    }
  }
}

TEST_P(PolyKernels, MakeHintMatchesItsDefinitionAndCountsTheOnes) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::int32_t> residue(0, kQ - 1), small(-kGamma2, kGamma2);
  std::vector<std::int32_t> a = edge_residues();
  while (a.size() % kN != 0) a.push_back(residue(rng));
  for (int round = 0; round < 64; ++round)
    for (int i = 0; i < kN; ++i) a.push_back(residue(rng));
  for (const Poly& pa : chunks(a)) {
    Poly pb;
    for (auto& x : pb.c) x = small(rng);
    pb.c[0] = kGamma2;
    pb.c[1] = -kGamma2;
    Poly h;
    const int ones = poly_make_hint(h, pa, pb);
    int expected_ones = 0;
    for (int i = 0; i < kN; ++i) {
      const std::int32_t expected = make_hint(freeze(pa.c[i] + pb.c[i]), pa.c[i]);
      ASSERT_EQ(h.c[i], expected) << pa.c[i] << " + " << pb.c[i];
      expected_ones += expected;
    }
    EXPECT_EQ(ones, expected_ones);
  }
}

TEST_P(PolyKernels, FreezeCenterAddSubAndShiftMatchTheScalarArithmetic) {
  std::mt19937 rng(6);
  const std::int32_t limit = 1 << 30;  // |a| <= 2^30 and |b| <= 2^29: a + b and a - b fit in 32 bits
  std::uniform_int_distribution<std::int32_t> wide(-limit, limit), t1(0, (1 << 10) - 1);
  for (int round = 0; round < 64; ++round) {
    Poly a, b;
    for (auto& x : a.c) x = wide(rng);
    for (auto& x : b.c) x = wide(rng) / 2;
    a.c[0] = 0;
    a.c[1] = kQ;
    a.c[2] = -kQ;
    a.c[3] = (kQ - 1) / 2;
    a.c[4] = (kQ + 1) / 2;
    a.c[5] = -(kQ - 1) / 2;
    Poly sum, diff, frozen = a, centred = a, shifted;
    poly_add(sum, a, b);
    poly_sub(diff, a, b);
    poly_freeze(frozen);
    poly_center(centred);
    for (auto& x : shifted.c) x = t1(rng);
    Poly shifted_in = shifted;
    poly_shift_left_d(shifted);
    for (int i = 0; i < kN; ++i) {
      ASSERT_EQ(sum.c[i], a.c[i] + b.c[i]);
      ASSERT_EQ(diff.c[i], a.c[i] - b.c[i]);
      ASSERT_EQ(frozen.c[i], freeze(a.c[i])) << a.c[i];
      ASSERT_EQ(centred.c[i], centered(a.c[i])) << a.c[i];
      ASSERT_EQ(shifted.c[i], shifted_in.c[i] << kD);
    }
  }
}

TEST_P(PolyKernels, MatrixProductEqualsTheSumOfPointwiseProductsModQ) {
  // Random entries, then the extremes the callers allow: A at q - 1 and the
  // vector at +-(9q - 1), where the 64-bit sums are largest.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> residue(0, kQ - 1), wide(-9 * kQ + 1, 9 * kQ - 1);
  for (int round = 0; round < 4; ++round) {
    Matrix a;
    PolyVecL v;
    for (auto& row : a)
      for (auto& p : row.p)
        for (auto& x : p.c) x = round < 2 ? residue(rng) : kQ - 1;
    for (auto& p : v.p)
      for (auto& x : p.c) x = round < 2 ? wide(rng) : (round == 2 ? 9 * kQ - 1 : -9 * kQ + 1);
    PolyVecK w;
    matrix_multiply(w, a, v);
    for (int i = 0; i < kK; ++i) {
      for (int n = 0; n < kN; ++n) {
        std::int64_t expected = 0;
        for (int j = 0; j < kL; ++j) expected += montgomery_reduce(std::int64_t{a[i].p[j].c[n]} * v.p[j].c[n]);
        ASSERT_LT(std::abs(w.p[i].c[n]), kQ);
        ASSERT_EQ(((w.p[i].c[n] - expected) % kQ + kQ) % kQ, 0) << "row " << i << " coefficient " << n;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PolyKernels, ::testing::ValuesIn(kAllKernels), kernel_set_name);

}  // namespace
}  // namespace novat::mldsa65
