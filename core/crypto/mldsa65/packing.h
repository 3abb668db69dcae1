// Byte encodings of keys and signatures (FIPS 204, section 7.2: pkEncode,
// pkDecode, skEncode, skDecode, sigEncode, sigDecode, w1Encode; Algorithms 22
// to 28) and the bit packing beneath them (section 7.1). The byte layouts are
// drawn in params.h.
#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/mldsa65/params.h"
#include "core/crypto/mldsa65/polyvec.h"

namespace novat::mldsa65 {

// FIPS 204 Algorithm 22 (pkEncode): rho || t1, with t1 coefficients in [0, 2^10).
void pk_encode(std::span<std::uint8_t, kPkBytes> out, std::span<const std::uint8_t, kRhoBytes> rho,
               const PolyVecK& t1);
// FIPS 204 Algorithm 23 (pkDecode). Every bit string of the right length is a
// valid public key.
void pk_decode(std::span<const std::uint8_t, kPkBytes> in, std::span<std::uint8_t, kRhoBytes> rho, PolyVecK& t1);

// The parts of an expanded secret key. s1, s2 in [-eta, eta]; t0 in (-2^12, 2^12].
struct SecretKeyParts {
  std::array<std::uint8_t, kRhoBytes> rho;
  std::array<std::uint8_t, kKeyBytes> key;
  std::array<std::uint8_t, kTrBytes> tr;
  PolyVecL s1;
  PolyVecK s2;
  PolyVecK t0;
};

// FIPS 204 Algorithm 24 (skEncode).
void sk_encode(std::span<std::uint8_t, kSkBytes> out, const SecretKeyParts& sk);
// FIPS 204 Algorithm 25 (skDecode). Returns false when a coefficient of s1 or
// s2 lies outside [-eta, eta]. The
// check does not branch on the key bytes. `sk` is filled either way.
bool sk_decode(std::span<const std::uint8_t, kSkBytes> in, SecretKeyParts& sk);

// FIPS 204 Algorithm 26 (sigEncode, with HintBitPack, Algorithm 20):
// c~ || z || h. z coefficients in (-gamma1, gamma1]; h has at most omega ones.
void sig_encode(std::span<std::uint8_t, kSigBytes> out, std::span<const std::uint8_t, kCTildeBytes> c_tilde,
                const PolyVecL& z, const PolyVecK& h);
// FIPS 204 Algorithm 27 (sigDecode, with HintBitUnpack, Algorithm 21).
// Returns false when the hint part is malformed: counts that decrease or exceed
// omega, indices not strictly increasing within a polynomial, or non-zero
// padding after the last index.
bool sig_decode(std::span<const std::uint8_t, kSigBytes> in, std::span<const std::uint8_t, kCTildeBytes>& c_tilde,
                PolyVecL& z, PolyVecK& h);

// FIPS 204 Algorithm 28 (w1Encode): w1 coefficients in [0, 16), four bits each.
void w1_encode(std::span<std::uint8_t, kW1EncodedBytes> out, const PolyVecK& w1);

}  // namespace novat::mldsa65
