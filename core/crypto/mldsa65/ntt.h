// The number-theoretic transform over Z_q[X]/(X^256 + 1) (FIPS 204, Algorithms
// 41 and 42). Since q = 1 mod 512 the ring splits into 256 linear factors, so
// products in the NTT domain are coefficient by coefficient.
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
// product). Input |a_i| < 16q; output |a_i| < q.
void inverse_ntt_to_mont(Coeffs& a);

}  // namespace novat::mldsa65
