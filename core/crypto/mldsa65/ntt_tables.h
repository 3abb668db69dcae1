// Twiddle factors of the NTT, shared by the portable and vectorised kernels.
// Computed at compile time from zeta = 1753.
#pragma once

#include <array>
#include <cstdint>

#include "core/crypto/mldsa65/params.h"

namespace novat::mldsa65::ntt_tables {

inline constexpr std::int64_t pow_mod(std::int64_t base, std::int64_t e) {
  std::int64_t r = 1;
  base %= kQ;
  while (e > 0) {
    if (e & 1) r = r * base % kQ;
    base = base * base % kQ;
    e >>= 1;
  }
  return r;
}

inline constexpr unsigned bit_reverse8(unsigned m) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((m >> i) & 1u) << (7 - i);
  return r;
}

// kZetas[m] = zeta^brv8(m) * 2^32 mod q, centred around 0.
inline constexpr std::array<std::int32_t, kN> kZetas = [] {
  std::array<std::int32_t, kN> z{};
  constexpr std::int64_t kMont = (std::int64_t{1} << 32) % kQ;
  for (unsigned m = 0; m < kN; ++m) {
    std::int64_t v = pow_mod(kZeta, bit_reverse8(m)) * kMont % kQ;
    if (v > kQ / 2) v -= kQ;
    z[m] = static_cast<std::int32_t>(v);
  }
  return z;
}();

// 2^64 / 256 mod q: undoes the 1/256 of the inverse transform and leaves one
// factor 2^32 after the final Montgomery reduction.
inline constexpr std::int32_t kInvNttScale = [] {
  std::int64_t r = (std::int64_t{1} << 32) % kQ;
  r = r * r % kQ;
  r = r * pow_mod(256, kQ - 2) % kQ;
  return static_cast<std::int32_t>(r);
}();

}  // namespace novat::mldsa65::ntt_tables
