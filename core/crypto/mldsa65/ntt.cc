// NTT and inverse NTT with Cooley-Tukey / Gentleman-Sande butterflies. The
// twiddle factors zeta^brv(m) are computed at compile time, in Montgomery form.
#include "core/crypto/mldsa65/ntt.h"

#include "core/crypto/mldsa65/reduce.h"

namespace novat::mldsa65 {
namespace {

constexpr std::int64_t pow_mod(std::int64_t base, std::int64_t e) {
  std::int64_t r = 1;
  base %= kQ;
  while (e > 0) {
    if (e & 1) r = r * base % kQ;
    base = base * base % kQ;
    e >>= 1;
  }
  return r;
}

constexpr unsigned bit_reverse8(unsigned m) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((m >> i) & 1u) << (7 - i);
  return r;
}

// kZetas[m] = zeta^brv8(m) * 2^32 mod q, centred around 0.
constexpr std::array<std::int32_t, kN> kZetas = [] {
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
constexpr std::int32_t kInvNttScale = [] {
  std::int64_t r = (std::int64_t{1} << 32) % kQ;
  r = r * r % kQ;
  r = r * pow_mod(256, kQ - 2) % kQ;
  return static_cast<std::int32_t>(r);
}();

}  // namespace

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

void inverse_ntt_to_mont(Coeffs& a) {
  // The sums double in size at each layer while the differences are reduced;
  // with inputs below 16q the sums stay below 2^31 - 2^22 for four layers, so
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

}  // namespace novat::mldsa65
