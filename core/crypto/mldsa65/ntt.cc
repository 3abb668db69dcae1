// Portable NTT and inverse NTT with Cooley-Tukey / Gentleman-Sande butterflies,
// the portable NTT-domain products, and the dispatch to the active kernel set.
#include "core/crypto/mldsa65/ntt.h"

#include "core/crypto/mldsa65/ntt_tables.h"
#include "core/crypto/mldsa65/reduce.h"

namespace novat::mldsa65 {

using ntt_tables::kInvNttScale;
using ntt_tables::kZetas;

namespace portable {

// FIPS 204 Algorithm 41 (NTT).
void ntt(Coeffs& a) {
  unsigned m = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        std::int32_t t = montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// FIPS 204 Algorithm 42 (NTT^-1).
void inverse_ntt_to_mont(Coeffs& a) {
  // The sums double in size at each layer while the differences are reduced;
  // with inputs below 8q the sums stay below 2^31 - 2^22 for four layers, so
  // one partial reduction after the fourth layer suffices.
  unsigned m = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = -kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        std::int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = montgomery_reduce(zeta * (std::int64_t{t} - a[j + len]));
      }
    }
    if (len == 8) {
      for (auto& c : a) c = reduce32(c);
    }
  }
  for (auto& c : a) c = montgomery_reduce(std::int64_t{kInvNttScale} * c);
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
