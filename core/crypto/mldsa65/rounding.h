// Splitting coefficients into high and low parts and the hints that let a
// verifier recover the signer's high bits (FIPS 204, section 7.4: Power2Round,
// Decompose, HighBits, LowBits, MakeHint, UseHint; Algorithms 35 to 40).
// Everything except use_hint is branch-free; use_hint runs on public data.
#pragma once

#include <cstdint>

#include "core/crypto/mldsa65/params.h"

namespace novat::mldsa65 {

struct Split {
  std::int32_t high;
  std::int32_t low;
};

// FIPS 204 Algorithm 35 (Power2Round). r in [0, q): r = high * 2^d + low with low in (-2^(d-1), 2^(d-1)].
inline Split power2round(std::int32_t r) {
  std::int32_t high = (r + (1 << (kD - 1)) - 1) >> kD;
  return {high, r - (high << kD)};
}

// FIPS 204 Algorithm 36 (Decompose). r in [0, q): r = high * 2 gamma2 + low with low in (-gamma2, gamma2], except that
// when r - low = q - 1 the result is high = 0, low = low - 1.
inline Split decompose(std::int32_t r) {
  constexpr std::int32_t kAlpha = 2 * kGamma2;  // 523776 = 2^9 * 1023
  static_assert(kAlpha == 512 * 1023);
  // high = floor((r + gamma2 - 1) / alpha) without a division instruction:
  // y = floor(x / 2^9) < 2^15, and for such y, floor(y / 1023) equals
  // floor((y + 1) * 1025 / 2^20) because 1023 * 1025 = 2^20 - 1.
  const std::int32_t y = (r + kGamma2 - 1) >> 9;
  std::int32_t high = ((y + 1) * 1025) >> 20;
  std::int32_t low = r - high * kAlpha;
  // high == 16 exactly when r - low = q - 1.
  std::int32_t wrap = ((kQ - 1) / kAlpha - 1 - high) >> 31;
  return {high & ~wrap, low + wrap};
}

// FIPS 204 Algorithm 37 (HighBits).
inline std::int32_t high_bits(std::int32_t r) { return decompose(r).high; }
// FIPS 204 Algorithm 38 (LowBits).
inline std::int32_t low_bits(std::int32_t r) { return decompose(r).low; }

// FIPS 204 Algorithm 39 (MakeHint): 1 when adding z to r changes the high bits; r and r + z given mod q in [0, q).
inline std::int32_t make_hint(std::int32_t r, std::int32_t r_plus_z) {
  std::int32_t diff = high_bits(r) ^ high_bits(r_plus_z);
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(diff) | (0u - static_cast<std::uint32_t>(diff))) >> 31);
}

// FIPS 204 Algorithm 40 (UseHint): the high bits of r + z from r and the hint bit h; r in [0, q).
inline std::int32_t use_hint(std::int32_t h, std::int32_t r) {
  constexpr std::int32_t m = (kQ - 1) / (2 * kGamma2);  // 16
  static_assert(m == 16);
  Split s = decompose(r);
  if (h == 0) return s.high;
  if (s.low > 0) return (s.high + 1) & (m - 1);
  return (s.high - 1) & (m - 1);
}

}  // namespace novat::mldsa65
