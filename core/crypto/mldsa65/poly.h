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

// The coefficient-wise operations below run on the active kernel set (see
// kernels.h); every set gives the same results.

void poly_add(Poly& r, const Poly& a, const Poly& b);
void poly_sub(Poly& r, const Poly& a, const Poly& b);

// FIPS 204 Algorithm 46 (MultiplyNTT): r = a * b * 2^-32 coefficient by
// coefficient.
inline void poly_pointwise(Poly& r, const Poly& a, const Poly& b) { pointwise_montgomery(r.c, a.c, b.c); }

// FIPS 204 Algorithms 46 and 44 (MultiplyNTT, AddNTT): r += a * b * 2^-32
// coefficient by coefficient.
inline void poly_pointwise_acc(Poly& r, const Poly& a, const Poly& b) { pointwise_montgomery_acc(r.c, a.c, b.c); }

// Every coefficient to its representative in [0, q); |a_i| < 2^31 - 2^22.
void poly_freeze(Poly& a);

// Every coefficient to its representative in [-(q-1)/2, (q-1)/2]; |a_i| < 2^31 - 2^22.
void poly_center(Poly& a);

// Multiplies by 2^d; input in [0, 2^10).
void poly_shift_left_d(Poly& a);

// FIPS 204 Algorithms 41 and 42 (NTT, NTT^-1).
inline void poly_ntt(Poly& a) { ntt(a.c); }
inline void poly_inverse_ntt(Poly& a) { inverse_ntt_to_mont(a.c); }

// 1 when some centred coefficient has |a_i| >= bound, else 0. Coefficients must
// already be centred. Runs in time independent of the values.
std::int32_t poly_exceeds(const Poly& a, std::int32_t bound);

// FIPS 204 Algorithm 37 (HighBits) on each coefficient; a in [0, q).
void poly_high_bits(Poly& high, const Poly& a);

// FIPS 204 Algorithm 38 (LowBits) and the norm check: 1 when some
// |LowBits(a_i)| >= bound, else 0; a in [0, q). Runs in time
// independent of the values.
std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound);

// FIPS 204 Algorithm 39 (MakeHint) on each coefficient: h_i = 1 when
// HighBits(a_i + b_i mod q) differs from HighBits(a_i), else 0
// (MakeHint(-b_i, a_i + b_i)); a in [0, q), b centred. Returns the number of
// ones.
int poly_make_hint(Poly& h, const Poly& a, const Poly& b);

// FIPS 204 Algorithm 40 (UseHint) on each coefficient; a in [0, q), h in {0, 1}.
void poly_use_hint(Poly& a, const Poly& h);

// The kernels behind the functions above; avx2 ones only when
// kernels_available(Kernels::kAvx2).
namespace portable {
void poly_add(Poly& r, const Poly& a, const Poly& b);
void poly_sub(Poly& r, const Poly& a, const Poly& b);
void poly_freeze(Poly& a);
void poly_center(Poly& a);
void poly_shift_left_d(Poly& a);
std::int32_t poly_exceeds(const Poly& a, std::int32_t bound);
void poly_high_bits(Poly& high, const Poly& a);
std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound);
int poly_make_hint(Poly& h, const Poly& a, const Poly& b);
void poly_use_hint(Poly& a, const Poly& h);
}  // namespace portable

namespace avx2 {
void poly_add(Poly& r, const Poly& a, const Poly& b);
void poly_sub(Poly& r, const Poly& a, const Poly& b);
void poly_freeze(Poly& a);
void poly_center(Poly& a);
void poly_shift_left_d(Poly& a);
std::int32_t poly_exceeds(const Poly& a, std::int32_t bound);
void poly_high_bits(Poly& high, const Poly& a);
std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound);
int poly_make_hint(Poly& h, const Poly& a, const Poly& b);
void poly_use_hint(Poly& a, const Poly& h);
}  // namespace avx2

}  // namespace novat::mldsa65
