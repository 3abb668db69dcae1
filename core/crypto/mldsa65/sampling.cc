// Rejection and bounded samplers over SHAKE128 and SHAKE256. Output is drawn a
// whole sponge block at a time and parsed from a local buffer.
#include "core/crypto/mldsa65/sampling.h"

#include <array>

#include "core/crypto/keccak.h"
#include "core/crypto/mldsa65/wiped.h"

namespace novat::mldsa65 {
namespace {

// RejNTTPoly: three bytes per candidate, top bit of the third dropped; keep
// the values below q.
void rej_ntt_poly(Poly& a, std::span<const std::uint8_t, kRhoBytes> rho, std::uint8_t s, std::uint8_t r) {
  Shake128 xof;
  xof.absorb(rho);
  const std::uint8_t idx[2] = {s, r};
  xof.absorb(idx);
  xof.finalize();
  std::array<std::uint8_t, Shake128::kRate> buf;
  static_assert(Shake128::kRate % 3 == 0);
  int j = 0;
  while (j < kN) {
    xof.squeeze(buf);
    for (std::size_t i = 0; i < buf.size() && j < kN; i += 3) {
      std::int32_t v = buf[i] | (buf[i + 1] << 8) | ((buf[i + 2] & 0x7F) << 16);
      if (v < kQ) a.c[j++] = v;
    }
  }
}

// CoeffFromHalfByte for eta = 4: values 0..8 map to 4 - b; 9..15 are rejected.
// Each candidate is written unconditionally and the write position advances
// by a mask, so the accepted values do not steer branches.
void rej_bounded_poly(Poly& a, std::span<const std::uint8_t, kRhoPrimeBytes> rho, std::uint16_t nonce) {
  Shake256 xof;
  xof.absorb(rho);
  const std::uint8_t n[2] = {static_cast<std::uint8_t>(nonce), static_cast<std::uint8_t>(nonce >> 8)};
  xof.absorb(n);
  xof.finalize();
  SecretArray<Shake256::kRate> buf;
  Wiped<std::array<std::int32_t, kN + 2>> out;
  int j = 0;
  while (j < kN) {
    xof.squeeze(buf.span());
    for (std::size_t i = 0; i < buf.size() && j < kN; ++i) {
      std::int32_t z0 = buf[i] & 0x0F;
      std::int32_t z1 = buf[i] >> 4;
      (*out)[j] = kEta - z0;
      j += ((z0 - 9) >> 31) & 1;
      (*out)[j] = kEta - z1;
      j += ((z1 - 9) >> 31) & 1;
    }
  }
  for (int i = 0; i < kN; ++i) a.c[i] = (*out)[i];
}

}  // namespace

void expand_a(Matrix& a, std::span<const std::uint8_t, kRhoBytes> rho) {
  for (int r = 0; r < kK; ++r)
    for (int s = 0; s < kL; ++s)
      rej_ntt_poly(a[r].p[s], rho, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(r));
}

void expand_s(PolyVecL& s1, PolyVecK& s2, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime) {
  for (int r = 0; r < kL; ++r) rej_bounded_poly(s1.p[r], rho_prime, static_cast<std::uint16_t>(r));
  for (int r = 0; r < kK; ++r) rej_bounded_poly(s2.p[r], rho_prime, static_cast<std::uint16_t>(r + kL));
}

void expand_mask(PolyVecL& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_second, std::uint16_t kappa) {
  SecretArray<kPolyZBytes> buf;
  for (int r = 0; r < kL; ++r) {
    const auto nonce = static_cast<std::uint16_t>(kappa + r);
    const std::uint8_t n[2] = {static_cast<std::uint8_t>(nonce), static_cast<std::uint8_t>(nonce >> 8)};
    Shake256 xof;
    xof.absorb(rho_second);
    xof.absorb(n);
    xof.finalize();
    xof.squeeze(buf.span());
    // BitUnpack(v, gamma1 - 1, gamma1): 20-bit fields, y = gamma1 - field.
    static_assert(kZBits == 20);
    for (int i = 0; i < kN / 2; ++i) {
      const std::uint8_t* b = buf.data() + 5 * i;
      std::int32_t f0 = b[0] | (b[1] << 8) | ((b[2] & 0x0F) << 16);
      std::int32_t f1 = (b[2] >> 4) | (b[3] << 4) | (b[4] << 12);
      y.p[r].c[2 * i] = kGamma1 - f0;
      y.p[r].c[2 * i + 1] = kGamma1 - f1;
    }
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

