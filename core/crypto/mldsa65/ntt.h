// The number-theoretic transform over Z_q[X]/(X^256 + 1) (FIPS 204, Algorithms
// 41 and 42) and the coefficient-wise product in the NTT domain. Since
// q = 1 mod 512 the ring splits into 256 linear factors, so products in the
// NTT domain are coefficient by coefficient.
//
// ntt, inverse_ntt_to_mont and the products run on the active kernel set
// (kernels.h); every set gives bit-identical results.
#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/mldsa65/kernels.h"
#include "core/crypto/mldsa65/params.h"

namespace novat::mldsa65 {

using Coeffs = std::array<std::int32_t, kN>;

// FIPS 204 Algorithm 41 (NTT), in place. Input |a_i| < q; output |a_i| < 9q, in bit-reversed
// order, without a Montgomery factor.
void ntt(Coeffs& a);

// FIPS 204 Algorithm 42 (NTT^-1), in place, multiplying by 2^32 on the way (so that a product
// of two NTT-domain values taken with montgomery_reduce comes back as the plain
// product). Input |a_i| < 8q; output |a_i| < q.
void inverse_ntt_to_mont(Coeffs& a);

// FIPS 204 Algorithm 46 (MultiplyNTT) with Montgomery reduction (Algorithm
// 49): r_i = a_i * b_i * 2^-32 mod q, |r_i| < q; inputs |a_i|, |b_i| < 2^31 with
// |a_i * b_i| <= 2^31 q.
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
// FIPS 204 Algorithms 46 and 44 (MultiplyNTT, AddNTT): r_i += a_i * b_i * 2^-32
// mod q.
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);

// The portable kernels, always available.
namespace portable {
void ntt(Coeffs& a);
void inverse_ntt_to_mont(Coeffs& a);
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);
}  // namespace portable

// The AVX2 kernels; only call them when kernels_available(Kernels::kAvx2).
namespace avx2 {
void ntt(Coeffs& a);
void inverse_ntt_to_mont(Coeffs& a);
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);
}  // namespace avx2

// The AVX-512 kernels; only call them when kernels_available(Kernels::kAvx512).
namespace avx512 {
void ntt(Coeffs& a);
void inverse_ntt_to_mont(Coeffs& a);
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);
}  // namespace avx512

}  // namespace novat::mldsa65
