// The ML-DSA-65 parameter set (FIPS 204, section 4, Table 1) and the sizes of
// every encoded object, each derived from the parameters it depends on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace novat::mldsa65 {

inline constexpr int kN = 256;                 // coefficients per polynomial
inline constexpr std::int32_t kQ = 8380417;    // 2^23 - 2^13 + 1
inline constexpr std::int32_t kZeta = 1753;    // primitive 512th root of unity mod q
inline constexpr int kD = 13;                  // bits dropped from t
inline constexpr int kTau = 49;                // +-1 coefficients in c
inline constexpr int kLambda = 192;            // collision strength of c~
inline constexpr std::int32_t kGamma1 = 1 << 19;
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;
inline constexpr int kK = 6;                   // rows of A
inline constexpr int kL = 5;                   // columns of A
inline constexpr std::int32_t kEta = 4;
inline constexpr std::int32_t kBeta = kTau * kEta;
inline constexpr int kOmega = 55;              // most hint bits set

// Bit widths of the packed coefficient forms.
inline constexpr int kT1Bits = 23 - kD;          // bitlen(q - 1) - d = 10
inline constexpr int kT0Bits = kD;               // 13
inline constexpr int kEtaBits = 4;               // bitlen(2 * eta)
inline constexpr int kZBits = 20;                // 1 + bitlen(gamma1 - 1)
inline constexpr int kW1Bits = 4;                // bitlen((q - 1) / (2 * gamma2) - 1)

// Bytes of one packed polynomial in each form: 32 * bit width.
inline constexpr std::size_t kPolyT1Bytes = 32 * kT1Bits;    // 320
inline constexpr std::size_t kPolyT0Bytes = 32 * kT0Bits;    // 416
inline constexpr std::size_t kPolyEtaBytes = 32 * kEtaBits;  // 128
inline constexpr std::size_t kPolyZBytes = 32 * kZBits;      // 640
inline constexpr std::size_t kPolyW1Bytes = 32 * kW1Bits;    // 128

inline constexpr std::size_t kRhoBytes = 32;
inline constexpr std::size_t kRhoPrimeBytes = 64;
inline constexpr std::size_t kKeyBytes = 32;      // K
inline constexpr std::size_t kTrBytes = 64;
inline constexpr std::size_t kMuBytes = 64;
inline constexpr std::size_t kRndBytes = 32;
inline constexpr std::size_t kCTildeBytes = kLambda / 4;  // 48

// Public key (pkEncode):
//   +---------+------------------------------+
//   | rho 32  | t1: k x 320 (10-bit coeffs)  |
//   +---------+------------------------------+
//   0         32                          1952
inline constexpr std::size_t kPkT1Offset = kRhoBytes;
inline constexpr std::size_t kPkBytes = kPkT1Offset + kK * kPolyT1Bytes;
static_assert(kPkBytes == 1952);

// Secret key (skEncode):
//   +--------+-------+---------+-----------------+-----------------+-------------------+
//   | rho 32 | K 32  | tr 64   | s1: l x 128     | s2: k x 128     | t0: k x 416       |
//   |        |       |         | (eta - s, 4 bit)| (eta - s, 4 bit)| (2^12 - t0, 13 b) |
//   +--------+-------+---------+-----------------+-----------------+-------------------+
//   0        32      64        128               768               1536            4032
inline constexpr std::size_t kSkKeyOffset = kRhoBytes;
inline constexpr std::size_t kSkTrOffset = kSkKeyOffset + kKeyBytes;
inline constexpr std::size_t kSkS1Offset = kSkTrOffset + kTrBytes;
inline constexpr std::size_t kSkS2Offset = kSkS1Offset + kL * kPolyEtaBytes;
inline constexpr std::size_t kSkT0Offset = kSkS2Offset + kK * kPolyEtaBytes;
inline constexpr std::size_t kSkBytes = kSkT0Offset + kK * kPolyT0Bytes;
static_assert(kSkBytes == 4032);

// Signature (sigEncode):
//   +-----------+-------------------------------+------------------------------+
//   | c~ 48     | z: l x 640 (gamma1 - z, 20 b) | h: omega indices + k counts  |
//   +-----------+-------------------------------+------------------------------+
//   0           48                            3248                        3309
inline constexpr std::size_t kSigZOffset = kCTildeBytes;
inline constexpr std::size_t kSigHintOffset = kSigZOffset + kL * kPolyZBytes;
inline constexpr std::size_t kSigBytes = kSigHintOffset + kOmega + kK;
static_assert(kSigBytes == 3309);

// w1Encode: k x 128 bytes, input to the challenge hash.
inline constexpr std::size_t kW1EncodedBytes = kK * kPolyW1Bytes;

}  // namespace novat::mldsa65
