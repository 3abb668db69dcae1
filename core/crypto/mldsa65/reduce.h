// Modular arithmetic mod q on signed 32-bit coefficients: Montgomery reduction
// with R = 2^32, a cheap partial reduction and the mapping to [0, q). All of it
// is branch-free, so it may run on secret values.
#pragma once

#include <cstdint>

#include "core/crypto/mldsa65/params.h"

namespace novat::mldsa65 {

// q^-1 mod 2^32, found by Newton iteration on the inverse mod 2^k.
inline constexpr std::int32_t kQInv = [] {
  std::uint32_t x = 1;
  for (int i = 0; i < 5; ++i) x *= 2u - static_cast<std::uint32_t>(kQ) * x;
  return static_cast<std::int32_t>(x);
}();
static_assert(static_cast<std::uint32_t>(kQInv) * static_cast<std::uint32_t>(kQ) == 1u);

// FIPS 204 Algorithm 49 (MontgomeryReduce). For |a| <= 2^31 * q: returns
// r = a * 2^-32 mod q with |r| < q.
inline std::int32_t montgomery_reduce(std::int64_t a) {
  std::int64_t q = kQ;
#if defined(__GNUC__)
  // Left as a constant, t * q becomes a chain of shifts and subtractions
  // (q = 2^23 - 2^13 + 1) that costs more than the one multiplication.
  __asm__("" : "+r"(q));
#endif
  std::int32_t t = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a)) *
                                             static_cast<std::uint32_t>(kQInv));
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * q) >> 32);
}

// For a <= 2^31 - 2^22 - 1: returns r = a mod q with -6283008 <= r <= 6283008.
inline std::int32_t reduce32(std::int32_t a) {
  std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q when a is negative.
inline std::int32_t caddq(std::int32_t a) { return a + ((a >> 31) & kQ); }

// The representative of a in [0, q), for |a| < 2^31 - 2^22.
inline std::int32_t freeze(std::int32_t a) { return caddq(reduce32(a)); }

// The representative of a in [-(q-1)/2, (q-1)/2], for |a| < 2^31 - 2^22.
inline std::int32_t centered(std::int32_t a) {
  std::int32_t r = freeze(a);
  return r - (((((kQ - 1) / 2) - r) >> 31) & kQ);
}

// Constant-time |a| for |a| < 2^31.
inline std::int32_t abs_ct(std::int32_t a) {
  std::int32_t m = a >> 31;
  return (a ^ m) - m;
}

}  // namespace novat::mldsa65
