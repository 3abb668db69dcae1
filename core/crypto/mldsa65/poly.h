// Polynomials of R_q = Z_q[X]/(X^256 + 1) and the coefficient-wise operations
// on them. Coefficients are signed 32-bit values; each operation states the
// range it expects and the range it leaves.
#pragma once

#include <cstdint>

#include "core/crypto/mldsa65/ntt.h"
#include "core/crypto/mldsa65/params.h"
#include "core/crypto/mldsa65/reduce.h"

namespace novat::mldsa65 {

struct Poly {
  Coeffs c{};
};

inline void poly_add(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] + b.c[i];
}

inline void poly_sub(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] - b.c[i];
}

// r = a * b * 2^-32 coefficient by coefficient (NTT domain product).
inline void poly_pointwise(Poly& r, const Poly& a, const Poly& b) { pointwise_montgomery(r.c, a.c, b.c); }

// r += a * b * 2^-32 coefficient by coefficient.
inline void poly_pointwise_acc(Poly& r, const Poly& a, const Poly& b) { pointwise_montgomery_acc(r.c, a.c, b.c); }

inline void poly_reduce32(Poly& a) {
  for (auto& x : a.c) x = reduce32(x);
}

// Every coefficient to its representative in [0, q).
inline void poly_freeze(Poly& a) {
  for (auto& x : a.c) x = freeze(x);
}

// Every coefficient to its representative in [-(q-1)/2, (q-1)/2].
inline void poly_center(Poly& a) {
  for (auto& x : a.c) x = centered(x);
}

// Multiplies by 2^d; input in [0, 2^10).
inline void poly_shift_left_d(Poly& a) {
  for (auto& x : a.c) x <<= kD;
}

inline void poly_ntt(Poly& a) { ntt(a.c); }
inline void poly_inverse_ntt(Poly& a) { inverse_ntt_to_mont(a.c); }

// 1 when some centred coefficient has |a_i| >= bound, else 0. Coefficients must
// already be centred. Runs in time independent of the values.
inline std::int32_t poly_exceeds(const Poly& a, std::int32_t bound) {
  std::int32_t over = 0;
  for (auto x : a.c) over |= (bound - 1 - abs_ct(x)) >> 31;
  return over & 1;
}

}  // namespace novat::mldsa65
