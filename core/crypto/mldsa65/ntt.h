// The number-theoretic transform over Z_q[X]/(X^256 + 1) (FIPS 204, Algorithms
// 41 and 42) and the coefficient-wise product in the NTT domain. Since
// q = 1 mod 512 the ring splits into 256 linear factors, so products in the
// NTT domain are coefficient by coefficient.
//
// Three kernel sets compute bit-identical results: portable C++, AVX2 and
// AVX-512 (which keeps the AVX2 arithmetic kernels and adds eight-way Keccak
// sampling). The best set the processor supports is used unless another was
// forced (force_kernels, or NOVAT_MLDSA65_KERNELS=portable|avx2|avx512 in the
// environment at the first use).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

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

enum class Kernels { kPortable, kAvx2, kAvx512 };
inline constexpr Kernels kAllKernels[] = {Kernels::kPortable, Kernels::kAvx2, Kernels::kAvx512};

// "portable", "avx2" or "avx512".
const char* kernels_name(Kernels k);
// Whether this processor can run the kernel set.
bool kernels_available(Kernels k);
// Forces an available kernel set, or returns to the automatic choice
// (std::nullopt). For tests and benchmarks that run every path; not
// thread-safe with concurrent ML-DSA operations.
void force_kernels(std::optional<Kernels> k);
// The kernel set in use.
Kernels active_kernels();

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
