// Portable NTT and inverse NTT with Cooley-Tukey / Gentleman-Sande butterflies
// two layers at a time,
// the portable NTT-domain products, and the dispatch to the active kernel set.
#include "core/crypto/mldsa65/ntt.h"

#include "core/crypto/mldsa65/ntt_tables.h"
#include "core/crypto/mldsa65/reduce.h"

namespace novat::mldsa65 {

using ntt_tables::kInvNttScale;
using ntt_tables::kZetas;

namespace portable {

// FIPS 204 Algorithm 41 (NTT), two layers per pass: each pass takes four
// coefficients j, j + len/2, j + len, j + 3len/2 through the butterflies of
// distance len and then len/2 while they sit in registers. The arithmetic is
// that of one layer at a time, so is the result.
void ntt(Coeffs& a) {
  for (int len = 128; len >= 2; len >>= 2) {
    const int half = len / 2;
    const int blocks = kN / (2 * len);  // zetas of this layer: kZetas[blocks ..]
    for (int b = 0; b < blocks; ++b) {
      const std::int64_t z1 = kZetas[blocks + b];
      const std::int64_t z2 = kZetas[2 * blocks + 2 * b];
      const std::int64_t z3 = kZetas[2 * blocks + 2 * b + 1];
      std::int32_t* p = a.data() + b * 2 * len;
      for (int j = 0; j < half; ++j) {
        std::int32_t a0 = p[j], a1 = p[j + half], a2 = p[j + len], a3 = p[j + len + half];
        std::int32_t t = montgomery_reduce(z1 * a2);
        a2 = a0 - t;
        a0 = a0 + t;
        t = montgomery_reduce(z1 * a3);
        a3 = a1 - t;
        a1 = a1 + t;
        t = montgomery_reduce(z2 * a1);
        a1 = a0 - t;
        a0 = a0 + t;
        t = montgomery_reduce(z3 * a3);
        a3 = a2 - t;
        a2 = a2 + t;
        p[j] = a0;
        p[j + half] = a1;
        p[j + len] = a2;
        p[j + len + half] = a3;
      }
    }
  }
}

// FIPS 204 Algorithm 42 (NTT^-1), two layers per pass like ntt: distances len
// and 2 len on coefficients j, j + len, j + 2len, j + 3len.
void inverse_ntt_to_mont(Coeffs& a) {
  // The sums double in size at each layer while the differences are reduced;
  // with inputs below 8q the sums stay below 2^31 - 2^22 for four layers, so
  // one partial reduction after the fourth layer (distance 8) suffices. The
  // last pass also applies the final scaling.
  for (int len = 1; len <= 64; len <<= 2) {
    const int blocks = kN / (4 * len);
    for (int b = 0; b < blocks; ++b) {
      // Layer len walks kZetas down from kN / len - 1, layer 2len from kN / (2len) - 1.
      const std::int64_t za = -kZetas[kN / len - 1 - 2 * b];
      const std::int64_t zb = -kZetas[kN / len - 2 - 2 * b];
      const std::int64_t zc = -kZetas[kN / (2 * len) - 1 - b];
      std::int32_t* p = a.data() + b * 4 * len;
      for (int j = 0; j < len; ++j) {
        std::int32_t a0 = p[j], a1 = p[j + len], a2 = p[j + 2 * len], a3 = p[j + 3 * len];
        std::int32_t t = a0;
        a0 = t + a1;
        a1 = montgomery_reduce(za * (std::int64_t{t} - a1));
        t = a2;
        a2 = t + a3;
        a3 = montgomery_reduce(zb * (std::int64_t{t} - a3));
        t = a0;
        a0 = t + a2;
        a2 = montgomery_reduce(zc * (std::int64_t{t} - a2));
        t = a1;
        a1 = t + a3;
        a3 = montgomery_reduce(zc * (std::int64_t{t} - a3));
        if (len == 4) {
          a0 = reduce32(a0);
          a1 = reduce32(a1);
          a2 = reduce32(a2);
          a3 = reduce32(a3);
        } else if (len == 64) {
          a0 = montgomery_reduce(std::int64_t{kInvNttScale} * a0);
          a1 = montgomery_reduce(std::int64_t{kInvNttScale} * a1);
          a2 = montgomery_reduce(std::int64_t{kInvNttScale} * a2);
          a3 = montgomery_reduce(std::int64_t{kInvNttScale} * a3);
        }
        p[j] = a0;
        p[j + len] = a1;
        p[j + 2 * len] = a2;
        p[j + 3 * len] = a3;
      }
    }
  }
}

// FIPS 204 Algorithm 46 (MultiplyNTT).
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int i = 0; i < kN; ++i) r[i] = montgomery_reduce(std::int64_t{a[i]} * b[i]);
}

// FIPS 204 Algorithms 46 and 44 (MultiplyNTT, AddNTT).
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int i = 0; i < kN; ++i) r[i] += montgomery_reduce(std::int64_t{a[i]} * b[i]);
}

}  // namespace portable

void ntt(Coeffs& a) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::ntt(a);
    case Kernels::kAvx2:
      return avx2::ntt(a);
    case Kernels::kPortable:
      break;
  }
  portable::ntt(a);
}

void inverse_ntt_to_mont(Coeffs& a) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::inverse_ntt_to_mont(a);
    case Kernels::kAvx2:
      return avx2::inverse_ntt_to_mont(a);
    case Kernels::kPortable:
      break;
  }
  portable::inverse_ntt_to_mont(a);
}

void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::pointwise_montgomery(r, a, b);
    case Kernels::kAvx2:
      return avx2::pointwise_montgomery(r, a, b);
    case Kernels::kPortable:
      break;
  }
  portable::pointwise_montgomery(r, a, b);
}

void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::pointwise_montgomery_acc(r, a, b);
    case Kernels::kAvx2:
      return avx2::pointwise_montgomery_acc(r, a, b);
    case Kernels::kPortable:
      break;
  }
  portable::pointwise_montgomery_acc(r, a, b);
}

}  // namespace novat::mldsa65
