// Pseudorandom sampling of polynomials from seeds (FIPS 204, section 7.3):
// ExpandA with RejNTTPoly (Algorithms 32, 30), ExpandS with RejBoundedPoly
// (Algorithms 33, 31), ExpandMask (Algorithm 34) and SampleInBall (Algorithm 29).
#pragma once

#include <cstdint>
#include <span>

#include <array>

#include "core/crypto/mldsa65/kernels.h"
#include "core/crypto/mldsa65/params.h"
#include "core/crypto/mldsa65/polyvec.h"
#include "core/crypto/mldsa65/wiped.h"

namespace novat::mldsa65 {

// FIPS 204 Algorithm 32 (ExpandA, with RejNTTPoly, Algorithm 30):
// A[r][s] = RejNTTPoly(rho || s || r): uniform in [0, q), already in the NTT domain.
void expand_a(Matrix& a, std::span<const std::uint8_t, kRhoBytes> rho);

// FIPS 204 Algorithm 33 (ExpandS, with RejBoundedPoly, Algorithm 31):
// s1 from nonces 0..l-1 and s2 from nonces l..l+k-1, coefficients in [-eta, eta].
// The loop length depends on the seed's hash output; the rejected bytes are
// discarded and say nothing about the accepted coefficients.
void expand_s(PolyVecL& s1, PolyVecK& s2, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime);

// FIPS 204 Algorithm 34 (ExpandMask): y with coefficients in (-gamma1, gamma1], from rho'' and the counter kappa.
void expand_mask(PolyVecL& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_second, std::uint16_t kappa);

// expand_mask for the successive attempts of one signature. The vector kernels
// sample four or eight polynomials at once, more than the l of an attempt: the
// rest (those of the next nonces) are kept for the next attempt instead of
// being thrown away. Holds the seed and the kept polynomials, both wiped on
// destruction. Runs on the kernel set active when it is made.
class MaskSampler {
 public:
  explicit MaskSampler(std::span<const std::uint8_t, kRhoPrimeBytes> rho_second);
  MaskSampler(const MaskSampler&) = delete;
  MaskSampler& operator=(const MaskSampler&) = delete;

  // y = ExpandMask(rho'', kappa).
  void expand(PolyVecL& y, std::uint16_t kappa);

 private:
  static constexpr int kMaxAhead = 8;
  // Samples the polynomials of nonces first, first + 1, ... into ahead_.
  void refill(std::uint16_t first);

  Kernels kernels_;
  Wiped<std::array<std::uint8_t, kRhoPrimeBytes>> seed_;
  Wiped<std::array<Poly, kMaxAhead>> ahead_;
  std::uint16_t first_ = 0;  // the nonce of ahead_[0]
  int count_ = 0;            // how many of ahead_ hold sampled polynomials
};

// FIPS 204 Algorithm 29 (SampleInBall): the challenge c, tau coefficients +-1, the rest 0, from the commitment hash c~.
void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde);

}  // namespace novat::mldsa65
