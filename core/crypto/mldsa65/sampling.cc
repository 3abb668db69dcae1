// Rejection and bounded samplers over SHAKE128 and SHAKE256. Output is drawn a
// whole sponge block at a time and parsed from a local buffer. When the
// vectorised kernels are in use, four polynomials are sampled at once on four
// interleaved Keccak states; the parsing is the same either way.
#include "core/crypto/mldsa65/sampling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/crypto/keccak.h"
#include "core/crypto/mldsa65/ntt.h"
#include "core/crypto/mldsa65/wiped.h"

namespace novat::mldsa65 {
namespace {

// Accepted coefficients of RejNTTPoly go to a.c[j..]; returns the new count.
// Three bytes per candidate, top bit of the third dropped, values below q kept.
// `buf` must stay readable one byte past its end (candidates are read as
// 32-bit words).
int parse_uniform(std::span<const std::uint8_t> buf, Poly& a, int j) {
  const std::size_t candidates = buf.size() / 3;
  if constexpr (std::endian::native == std::endian::little) {
    if (j + static_cast<int>(candidates) <= kN) {
      // Every candidate fits: store it and advance only when accepted.
      for (std::size_t i = 0; i < candidates; ++i) {
        std::uint32_t w;
        std::memcpy(&w, buf.data() + 3 * i, 4);
        const auto v = static_cast<std::int32_t>(w & 0x7FFFFF);
        a.c[j] = v;
        j += v < kQ ? 1 : 0;
      }
      return j;
    }
  }
  for (std::size_t i = 0; i < candidates && j < kN; ++i) {
    const std::uint8_t* b = buf.data() + 3 * i;
    std::int32_t v = b[0] | (b[1] << 8) | ((b[2] & 0x7F) << 16);
    if (v < kQ) a.c[j++] = v;
  }
  return j;
}

// A squeezed block of SHAKE128 with one spare byte for parse_uniform.
struct UniformBlock {
  std::array<std::uint8_t, Shake128::kRate + 1> bytes{};
  std::span<std::uint8_t, Shake128::kRate> block() { return std::span(bytes).first<Shake128::kRate>(); }
};

// Room for the unconditional writes of parse_bounded past the last coefficient.
using BoundedBuffer = std::array<std::int32_t, kN + 2>;

// CoeffFromHalfByte for eta = 4: values 0..8 map to 4 - b; 9..15 are rejected.
// Each candidate is written unconditionally and the write position advances
// by a mask, so the accepted values do not steer branches. Returns the count.
int parse_bounded(std::span<const std::uint8_t> buf, BoundedBuffer& out, int j) {
  for (std::size_t i = 0; i < buf.size() && j < kN; ++i) {
    std::int32_t z0 = buf[i] & 0x0F;
    std::int32_t z1 = buf[i] >> 4;
    out[j] = kEta - z0;
    j += ((z0 - 9) >> 31) & 1;
    out[j] = kEta - z1;
    j += ((z1 - 9) >> 31) & 1;
  }
  return j;
}

// BitUnpack(v, gamma1 - 1, gamma1): 20-bit fields, y = gamma1 - field.
void unpack_mask(const std::uint8_t* buf, Poly& y) {
  static_assert(kZBits == 20);
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint8_t* b = buf + 5 * i;
    std::int32_t f0 = b[0] | (b[1] << 8) | ((b[2] & 0x0F) << 16);
    std::int32_t f1 = (b[2] >> 4) | (b[3] << 4) | (b[4] << 12);
    y.c[2 * i] = kGamma1 - f0;
    y.c[2 * i + 1] = kGamma1 - f1;
  }
}

// Four SHAKE sponges, each fed one input shorter than a block (all four of the
// same length) and then squeezed a block at a time in step. The state is wiped
// on destruction.
template <std::size_t Rate>
class ShakeX4 {
 public:
  static constexpr std::size_t kRate = Rate;

  explicit ShakeX4(const std::array<std::span<const std::uint8_t>, 4>& inputs) {
    state_.fill(0);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < inputs[k].size(); ++i) xor_byte(k, i, inputs[k][i]);
      xor_byte(k, inputs[k].size(), 0x1F);
      xor_byte(k, Rate - 1, 0x80);
    }
  }
  ~ShakeX4() { secure_wipe(state_.data(), sizeof(state_)); }
  ShakeX4(const ShakeX4&) = delete;
  ShakeX4& operator=(const ShakeX4&) = delete;

  // Writes the next Rate bytes of instance k to out[k].
  void squeeze_block(const std::array<std::uint8_t*, 4>& out) {
    keccak_f1600_x4(state_);
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t i = 0; i < Rate / 8; ++i) {
        std::uint64_t v = state_[4 * i + k];
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(out[k] + 8 * i, &v, 8);
      }
    }
  }

 private:
  void xor_byte(std::size_t k, std::size_t i, std::uint8_t b) {
    state_[4 * (i / 8) + k] ^= std::uint64_t{b} << (8 * (i % 8));
  }

  std::array<std::uint64_t, 100> state_;
};

// The seed rho || s || r of A[r][s].
std::array<std::uint8_t, kRhoBytes + 2> matrix_seed(std::span<const std::uint8_t, kRhoBytes> rho, int r, int s) {
  std::array<std::uint8_t, kRhoBytes + 2> seed;
  std::copy(rho.begin(), rho.end(), seed.begin());
  seed[kRhoBytes] = static_cast<std::uint8_t>(s);
  seed[kRhoBytes + 1] = static_cast<std::uint8_t>(r);
  return seed;
}

// rho' || nonce (two bytes, little-endian).
using NoncedSeed = std::array<std::uint8_t, kRhoPrimeBytes + 2>;
void nonced_seed(NoncedSeed& out, std::span<const std::uint8_t, kRhoPrimeBytes> seed, std::uint16_t nonce) {
  std::copy(seed.begin(), seed.end(), out.begin());
  out[kRhoPrimeBytes] = static_cast<std::uint8_t>(nonce);
  out[kRhoPrimeBytes + 1] = static_cast<std::uint8_t>(nonce >> 8);
}

void rej_ntt_poly(Poly& a, std::span<const std::uint8_t> seed) {
  Shake128 xof;
  xof.absorb(seed);
  xof.finalize();
  UniformBlock buf;
  static_assert(Shake128::kRate % 3 == 0);
  int j = 0;
  while (j < kN) {
    xof.squeeze(buf.block());
    j = parse_uniform(buf.block(), a, j);
  }
}

void rej_bounded_poly(Poly& a, std::span<const std::uint8_t> seed) {
  Shake256 xof;
  xof.absorb(seed);
  xof.finalize();
  SecretArray<Shake256::kRate> buf;
  Wiped<BoundedBuffer> out;
  int j = 0;
  while (j < kN) {
    xof.squeeze(buf.span());
    j = parse_bounded(buf.span(), *out, j);
  }
  std::copy_n(out->begin(), kN, a.c.begin());
}

// Four RejNTTPoly at once; a null target is a padding lane whose output is dropped.
void rej_ntt_poly_x4(const std::array<Poly*, 4>& targets, const std::array<std::span<const std::uint8_t>, 4>& seeds) {
  ShakeX4<Shake128::kRate> xof(seeds);
  std::array<UniformBlock, 4> buf;
  Poly scratch;
  std::array<int, 4> j{};
  while (std::ranges::any_of(j, [](int n) { return n < kN; })) {
    xof.squeeze_block({buf[0].bytes.data(), buf[1].bytes.data(), buf[2].bytes.data(), buf[3].bytes.data()});
    for (int k = 0; k < 4; ++k) j[k] = parse_uniform(buf[k].block(), targets[k] ? *targets[k] : scratch, j[k]);
  }
}

// Four RejBoundedPoly at once; a null target is a padding lane.
void rej_bounded_poly_x4(const std::array<Poly*, 4>& targets, const std::array<std::span<const std::uint8_t>, 4>& seeds) {
  ShakeX4<Shake256::kRate> xof(seeds);
  Wiped<std::array<std::array<std::uint8_t, Shake256::kRate>, 4>> buf;
  Wiped<std::array<BoundedBuffer, 4>> out;
  std::array<int, 4> j{};
  while (std::ranges::any_of(j, [](int n) { return n < kN; })) {
    xof.squeeze_block({(*buf)[0].data(), (*buf)[1].data(), (*buf)[2].data(), (*buf)[3].data()});
    for (int k = 0; k < 4; ++k) j[k] = parse_bounded((*buf)[k], (*out)[k], j[k]);
  }
  for (int k = 0; k < 4; ++k) {
    if (targets[k]) std::copy_n((*out)[k].begin(), kN, targets[k]->c.begin());
  }
}

// Runs `one(target, seed)` or `four(targets, seeds)` over `count` (target,
// seed) pairs, in groups of four when the vectorised kernels are in use.
template <typename One, typename Four, typename Target, typename Seed>
void sample_all(int count, Target target, Seed seed, One one, Four four) {
  int i = 0;
  if (vector_kernels_active()) {
    for (; i + 1 < count; i += 4) {
      std::array<Poly*, 4> targets{};
      std::array<std::span<const std::uint8_t>, 4> seeds;
      for (int k = 0; k < 4; ++k) {
        const int n = std::min(i + k, count - 1);
        targets[k] = i + k < count ? target(n) : nullptr;
        seeds[k] = seed(n);
      }
      four(targets, seeds);
    }
  }
  for (; i < count; ++i) one(*target(i), seed(i));
}

}  // namespace

void expand_a(Matrix& a, std::span<const std::uint8_t, kRhoBytes> rho) {
  std::array<std::array<std::uint8_t, kRhoBytes + 2>, kK * kL> seeds;
  for (int n = 0; n < kK * kL; ++n) seeds[n] = matrix_seed(rho, n / kL, n % kL);
  sample_all(
      kK * kL, [&](int n) { return &a[n / kL].p[n % kL]; },
      [&](int n) { return std::span<const std::uint8_t>(seeds[n]); }, rej_ntt_poly, rej_ntt_poly_x4);
}

void expand_s(PolyVecL& s1, PolyVecK& s2, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime) {
  Wiped<std::array<NoncedSeed, kL + kK>> seeds;
  for (int n = 0; n < kL + kK; ++n) nonced_seed((*seeds)[n], rho_prime, static_cast<std::uint16_t>(n));
  sample_all(
      kL + kK, [&](int n) { return n < kL ? &s1.p[n] : &s2.p[n - kL]; },
      [&](int n) { return std::span<const std::uint8_t>((*seeds)[n]); }, rej_bounded_poly, rej_bounded_poly_x4);
}

void expand_mask(PolyVecL& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_second, std::uint16_t kappa) {
  constexpr std::size_t kBlocks = (kPolyZBytes + Shake256::kRate - 1) / Shake256::kRate;
  Wiped<std::array<NoncedSeed, kL>> seeds;
  for (int r = 0; r < kL; ++r) nonced_seed((*seeds)[r], rho_second, static_cast<std::uint16_t>(kappa + r));
  Wiped<std::array<std::array<std::uint8_t, kBlocks * Shake256::kRate>, 4>> buf;
  int r = 0;
  if (vector_kernels_active()) {
    ShakeX4<Shake256::kRate> xof({(*seeds)[0], (*seeds)[1], (*seeds)[2], (*seeds)[3]});
    for (std::size_t b = 0; b < kBlocks; ++b) {
      const std::size_t at = b * Shake256::kRate;
      xof.squeeze_block({(*buf)[0].data() + at, (*buf)[1].data() + at, (*buf)[2].data() + at, (*buf)[3].data() + at});
    }
    for (; r < 4; ++r) unpack_mask((*buf)[r].data(), y.p[r]);
  }
  for (; r < kL; ++r) {
    Shake256 xof;
    xof.absorb((*seeds)[r]);
    xof.finalize();
    xof.squeeze(std::span((*buf)[0]).first(kPolyZBytes));
    unpack_mask((*buf)[0].data(), y.p[r]);
  }
}

void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde) {
  Shake256 xof;
  xof.absorb(c_tilde);
  xof.finalize();
  std::array<std::uint8_t, Shake256::kRate> buf;
  xof.squeeze(buf);
  std::uint64_t signs = 0;
  for (int i = 0; i < 8; ++i) signs |= std::uint64_t{buf[i]} << (8 * i);
  std::size_t pos = 8;
  c.c.fill(0);
  for (int i = kN - kTau; i < kN; ++i) {
    int j;
    do {
      if (pos == buf.size()) {
        xof.squeeze(buf);
        pos = 0;
      }
      j = buf[pos++];
    } while (j > i);
    c.c[i] = c.c[j];
    c.c[j] = 1 - 2 * static_cast<std::int32_t>(signs & 1);
    signs >>= 1;
  }
}

}  // namespace novat::mldsa65
