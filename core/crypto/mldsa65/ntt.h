// The number-theoretic transform over Z_q[X]/(X^256 + 1) (FIPS 204, Algorithms
// 41 and 42) and the coefficient-wise product in the NTT domain. Since
// q = 1 mod 512 the ring splits into 256 linear factors, so products in the
// NTT domain are coefficient by coefficient.
//
// Two sets of kernels compute bit-identical results: portable C++ and, on x86-64
// processors with AVX2, a vectorised one. The vectorised kernels are used when
// the processor has AVX2 unless use_portable_kernels(true) was called.
#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/mldsa65/params.h"

namespace novat::mldsa65 {

using Coeffs = std::array<std::int32_t, kN>;

// Forward transform in place. Input |a_i| < q; output |a_i| < 9q, in bit-reversed
// order, without a Montgomery factor.
void ntt(Coeffs& a);

// Inverse transform in place, multiplying by 2^32 on the way (so that a product
// of two NTT-domain values taken with montgomery_reduce comes back as the plain
// product). Input |a_i| < 8q; output |a_i| < q.
void inverse_ntt_to_mont(Coeffs& a);

// r_i = a_i * b_i * 2^-32 mod q, |r_i| < q; inputs |a_i|, |b_i| < 2^31 with
// |a_i * b_i| <= 2^31 q.
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
// r_i += a_i * b_i * 2^-32 mod q (the same product, accumulated).
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);

// Whether this processor can run the vectorised kernels.
bool vector_kernels_available();
// Forces the portable kernels (true) or returns to the automatic choice
// (false). For tests and benchmarks that run both paths; not thread-safe with
// concurrent ML-DSA operations.
void use_portable_kernels(bool portable);
// Whether the vectorised kernels are in use.
bool vector_kernels_active();

// The portable kernels, always available.
namespace portable {
void ntt(Coeffs& a);
void inverse_ntt_to_mont(Coeffs& a);
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);
}  // namespace portable

// The AVX2 kernels; only call them when vector_kernels_available().
namespace avx2 {
void ntt(Coeffs& a);
void inverse_ntt_to_mont(Coeffs& a);
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b);
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b);
}  // namespace avx2

}  // namespace novat::mldsa65
