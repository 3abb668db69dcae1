// Keccak-f[1600] and the SHAKE sponges (FIPS 202, sections 3.2, 4 and 6.2).
//
// The round constants and rotation offsets are derived at compile time from the
// definitions (the rc(t) linear feedback register and the (x, y) walk of rho)
// rather than written out as tables.
#include "core/crypto/keccak.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/crypto/secret.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace novat {
namespace {

constexpr int kRounds = 24;

// rc(t): the output bit of the register x^8 + x^6 + x^5 + x^4 + 1 after t steps.
constexpr bool round_bit(int t) {
  if (t % 255 == 0) return true;
  unsigned r = 1;  // bit i of r is R[i]
  for (int i = 1; i <= t % 255; ++i) {
    r <<= 1;
    unsigned r8 = (r >> 8) & 1;
    r ^= r8 | (r8 << 4) | (r8 << 5) | (r8 << 6);
    r &= 0xFF;
  }
  return (r & 1) != 0;
}

constexpr std::array<std::uint64_t, kRounds> make_round_constants() {
  std::array<std::uint64_t, kRounds> rc{};
  for (int ir = 0; ir < kRounds; ++ir) {
    std::uint64_t c = 0;
    for (int j = 0; j <= 6; ++j) {
      if (round_bit(j + 7 * ir)) c |= std::uint64_t{1} << ((1u << j) - 1);
    }
    rc[ir] = c;
  }
  return rc;
}

// Rotation offset of each lane (index x + 5y) in rho.
constexpr std::array<int, 25> make_rho_offsets() {
  std::array<int, 25> off{};
  int x = 1, y = 0;
  for (int t = 0; t < 24; ++t) {
    off[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  return off;
}

// pi moves lane (x, y) to (y, 2x + 3y): kPiTarget[src] is the destination index.
constexpr std::array<int, 25> make_pi_targets() {
  std::array<int, 25> to{};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) to[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
  return to;
}

constexpr auto kRoundConstants = make_round_constants();
constexpr auto kRhoOffsets = make_rho_offsets();
constexpr auto kPiTargets = make_pi_targets();

static_assert(kRoundConstants[0] == 1 && kRoundConstants[1] == 0x8082);
static_assert(kRhoOffsets[0] == 0 && kRhoOffsets[1] == 1 && kRhoOffsets[2] == 62);

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline std::uint64_t lane_byte(const std::array<std::uint64_t, 25>& s, std::size_t i) {
  return (s[i / 8] >> (8 * (i % 8))) & 0xFF;
}

}  // namespace

namespace {

// Theta's column parity applied to a lane, then rho's rotation: the value pi
// moves from lane I to lane To (FIPS 202 Algorithms 1 to 3, one lane at a time).
template <int I, int To>
inline std::uint64_t lane(std::uint64_t a, std::uint64_t d) {
  static_assert(kPiTargets[I] == To);
  return std::rotl(a ^ d, kRhoOffsets[I]);
}

// chi on one row of five lanes (FIPS 202 Algorithm 4).
inline void chi_row(std::uint64_t& r0, std::uint64_t& r1, std::uint64_t& r2, std::uint64_t& r3, std::uint64_t& r4,
                    std::uint64_t b0, std::uint64_t b1, std::uint64_t b2, std::uint64_t b3, std::uint64_t b4) {
  r0 = b0 ^ (~b1 & b2);
  r1 = b1 ^ (~b2 & b3);
  r2 = b2 ^ (~b3 & b4);
  r3 = b3 ^ (~b4 & b0);
  r4 = b4 ^ (~b0 & b1);
}

}  // namespace

// FIPS 202 Algorithm 7 (KECCAK-p[1600, 24]) on a state held in 25 named
// locals, two rounds per pass (a -> e -> a) so that no round copies the state.
// Each output row takes the five lanes pi moves into it (row Y, position X
// comes from lane (3 (Y - 3X) mod 5, X)), applies theta's parity and rho's
// rotation on the way (lane<From, To>) and then chi; iota ends the round.
static_assert(kRounds % 2 == 0);

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// chi's ~b & c is one instruction (andn) with BMI1 and two without; a second
// copy of the permutation is compiled for processors that have it.
#define NOVAT_KECCAK_CLONES __attribute__((target_clones("bmi", "default")))
#else
#define NOVAT_KECCAK_CLONES
#endif

NOVAT_KECCAK_CLONES void keccak_f1600(std::array<std::uint64_t, 25>& state) {
  std::uint64_t a00 = state[0], a01 = state[1], a02 = state[2], a03 = state[3], a04 = state[4];
  std::uint64_t a05 = state[5], a06 = state[6], a07 = state[7], a08 = state[8], a09 = state[9];
  std::uint64_t a10 = state[10], a11 = state[11], a12 = state[12], a13 = state[13], a14 = state[14];
  std::uint64_t a15 = state[15], a16 = state[16], a17 = state[17], a18 = state[18], a19 = state[19];
  std::uint64_t a20 = state[20], a21 = state[21], a22 = state[22], a23 = state[23], a24 = state[24];
  std::uint64_t e00, e01, e02, e03, e04, e05, e06, e07, e08, e09, e10, e11, e12;
  std::uint64_t e13, e14, e15, e16, e17, e18, e19, e20, e21, e22, e23, e24;
  std::uint64_t c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
  for (int round = 0; round < kRounds; round += 2) {
    // Round `round`: a -> e.
    c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    d0 = c4 ^ std::rotl(c1, 1);
    d1 = c0 ^ std::rotl(c2, 1);
    d2 = c1 ^ std::rotl(c3, 1);
    d3 = c2 ^ std::rotl(c4, 1);
    d4 = c3 ^ std::rotl(c0, 1);
    b0 = lane<0, 0>(a00, d0); b1 = lane<6, 1>(a06, d1); b2 = lane<12, 2>(a12, d2);
    b3 = lane<18, 3>(a18, d3); b4 = lane<24, 4>(a24, d4);
    chi_row(e00, e01, e02, e03, e04, b0, b1, b2, b3, b4);
    b0 = lane<3, 5>(a03, d3); b1 = lane<9, 6>(a09, d4); b2 = lane<10, 7>(a10, d0);
    b3 = lane<16, 8>(a16, d1); b4 = lane<22, 9>(a22, d2);
    chi_row(e05, e06, e07, e08, e09, b0, b1, b2, b3, b4);
    b0 = lane<1, 10>(a01, d1); b1 = lane<7, 11>(a07, d2); b2 = lane<13, 12>(a13, d3);
    b3 = lane<19, 13>(a19, d4); b4 = lane<20, 14>(a20, d0);
    chi_row(e10, e11, e12, e13, e14, b0, b1, b2, b3, b4);
    b0 = lane<4, 15>(a04, d4); b1 = lane<5, 16>(a05, d0); b2 = lane<11, 17>(a11, d1);
    b3 = lane<17, 18>(a17, d2); b4 = lane<23, 19>(a23, d3);
    chi_row(e15, e16, e17, e18, e19, b0, b1, b2, b3, b4);
    b0 = lane<2, 20>(a02, d2); b1 = lane<8, 21>(a08, d3); b2 = lane<14, 22>(a14, d4);
    b3 = lane<15, 23>(a15, d0); b4 = lane<21, 24>(a21, d1);
    chi_row(e20, e21, e22, e23, e24, b0, b1, b2, b3, b4);
    e00 ^= kRoundConstants[round];
    // Round `round + 1`: e -> a.
    c0 = e00 ^ e05 ^ e10 ^ e15 ^ e20;
    c1 = e01 ^ e06 ^ e11 ^ e16 ^ e21;
    c2 = e02 ^ e07 ^ e12 ^ e17 ^ e22;
    c3 = e03 ^ e08 ^ e13 ^ e18 ^ e23;
    c4 = e04 ^ e09 ^ e14 ^ e19 ^ e24;
    d0 = c4 ^ std::rotl(c1, 1);
    d1 = c0 ^ std::rotl(c2, 1);
    d2 = c1 ^ std::rotl(c3, 1);
    d3 = c2 ^ std::rotl(c4, 1);
    d4 = c3 ^ std::rotl(c0, 1);
    b0 = lane<0, 0>(e00, d0); b1 = lane<6, 1>(e06, d1); b2 = lane<12, 2>(e12, d2);
    b3 = lane<18, 3>(e18, d3); b4 = lane<24, 4>(e24, d4);
    chi_row(a00, a01, a02, a03, a04, b0, b1, b2, b3, b4);
    b0 = lane<3, 5>(e03, d3); b1 = lane<9, 6>(e09, d4); b2 = lane<10, 7>(e10, d0);
    b3 = lane<16, 8>(e16, d1); b4 = lane<22, 9>(e22, d2);
    chi_row(a05, a06, a07, a08, a09, b0, b1, b2, b3, b4);
    b0 = lane<1, 10>(e01, d1); b1 = lane<7, 11>(e07, d2); b2 = lane<13, 12>(e13, d3);
    b3 = lane<19, 13>(e19, d4); b4 = lane<20, 14>(e20, d0);
    chi_row(a10, a11, a12, a13, a14, b0, b1, b2, b3, b4);
    b0 = lane<4, 15>(e04, d4); b1 = lane<5, 16>(e05, d0); b2 = lane<11, 17>(e11, d1);
    b3 = lane<17, 18>(e17, d2); b4 = lane<23, 19>(e23, d3);
    chi_row(a15, a16, a17, a18, a19, b0, b1, b2, b3, b4);
    b0 = lane<2, 20>(e02, d2); b1 = lane<8, 21>(e08, d3); b2 = lane<14, 22>(e14, d4);
    b3 = lane<15, 23>(e15, d0); b4 = lane<21, 24>(e21, d1);
    chi_row(a20, a21, a22, a23, a24, b0, b1, b2, b3, b4);
    a00 ^= kRoundConstants[round + 1];
  }
  state[0] = a00; state[1] = a01; state[2] = a02; state[3] = a03; state[4] = a04;
  state[5] = a05; state[6] = a06; state[7] = a07; state[8] = a08; state[9] = a09;
  state[10] = a10; state[11] = a11; state[12] = a12; state[13] = a13; state[14] = a14;
  state[15] = a15; state[16] = a16; state[17] = a17; state[18] = a18; state[19] = a19;
  state[20] = a20; state[21] = a21; state[22] = a22; state[23] = a23; state[24] = a24;
}

namespace {

// The interleaved multi-state permutation done one instance at a time.
template <std::size_t N>
void permute_each(std::array<std::uint64_t, N>& state) {
  constexpr std::size_t W = N / 25;
  for (std::size_t k = 0; k < W; ++k) {
    std::array<std::uint64_t, 25> one;
    for (std::size_t i = 0; i < 25; ++i) one[i] = state[W * i + k];
    keccak_f1600(one);
    for (std::size_t i = 0; i < 25; ++i) state[W * i + k] = one[i];
  }
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

#define NOVAT_AVX2 __attribute__((target("avx2")))

NOVAT_AVX2 inline __m256i rotl_v(__m256i x, int n) {
  if (n == 0) return x;
  return _mm256_or_si256(_mm256_slli_epi64(x, n), _mm256_srli_epi64(x, 64 - n));
}

template <std::size_t... I>
NOVAT_AVX2 inline void theta_v(__m256i* a, std::index_sequence<I...>) {
  __m256i c[5];
  ((c[I] = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[I], a[I + 5]), _mm256_xor_si256(a[I + 10], a[I + 15])),
                            a[I + 20])),
   ...);
  __m256i d[5];
  ((d[I] = _mm256_xor_si256(c[(I + 4) % 5], rotl_v(c[(I + 1) % 5], 1))), ...);
  ((a[I] = _mm256_xor_si256(a[I], d[I]), a[I + 5] = _mm256_xor_si256(a[I + 5], d[I]),
    a[I + 10] = _mm256_xor_si256(a[I + 10], d[I]), a[I + 15] = _mm256_xor_si256(a[I + 15], d[I]),
    a[I + 20] = _mm256_xor_si256(a[I + 20], d[I])),
   ...);
}

template <std::size_t... I>
NOVAT_AVX2 inline void rho_pi_v(const __m256i* a, __m256i* b, std::index_sequence<I...>) {
  ((b[kPiTargets[I]] = rotl_v(a[I], kRhoOffsets[I])), ...);
}

template <std::size_t... I>
NOVAT_AVX2 inline void chi_v(__m256i* a, const __m256i* b, std::index_sequence<I...>) {
  ((a[I] = _mm256_xor_si256(b[I], _mm256_andnot_si256(b[(I / 5) * 5 + (I % 5 + 1) % 5], b[(I / 5) * 5 + (I % 5 + 2) % 5]))),
   ...);
}

NOVAT_AVX2 void keccak_f1600_x4_avx2(std::array<std::uint64_t, 100>& state) {
  __m256i a[25];
  __m256i b[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state.data() + 4 * i));
  for (int round = 0; round < kRounds; ++round) {
    theta_v(a, std::make_index_sequence<5>{});
    rho_pi_v(a, b, std::make_index_sequence<25>{});
    chi_v(a, b, std::make_index_sequence<25>{});
    a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])));
  }
  for (int i = 0; i < 25; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(state.data() + 4 * i), a[i]);
}

#define NOVAT_AVX512 __attribute__((target("avx512f")))

// Eight states in the lanes of 512-bit vectors. AVX-512 rotates 64-bit lanes
// in one instruction and evaluates any three-input boolean function in one
// (vpternlog), so theta's five-way parities and chi take fewer steps than with
// AVX2.
template <int N>
NOVAT_AVX512 inline __m512i rotl_z(__m512i x) {
  if constexpr (N == 0) {
    return x;
  } else {
    return _mm512_rol_epi64(x, N);
  }
}

// Truth tables for vpternlog with operands (a, b, c) = (0xF0, 0xCC, 0xAA).
constexpr int kXor3 = 0x96;      // a ^ b ^ c
constexpr int kXorAndNot = 0xD2;  // a ^ (~b & c)

NOVAT_AVX512 inline __m512i xor5_z(__m512i a, __m512i b, __m512i c, __m512i d, __m512i e) {
  return _mm512_ternarylogic_epi64(_mm512_ternarylogic_epi64(a, b, c, kXor3), d, e, kXor3);
}

template <int I, int To>
NOVAT_AVX512 inline __m512i lane_z(__m512i a, __m512i d) {
  static_assert(kPiTargets[I] == To);
  return rotl_z<kRhoOffsets[I]>(_mm512_xor_si512(a, d));
}

NOVAT_AVX512 inline void chi_row_z(__m512i& r0, __m512i& r1, __m512i& r2, __m512i& r3, __m512i& r4, __m512i b0,
                                   __m512i b1, __m512i b2, __m512i b3, __m512i b4) {
  r0 = _mm512_ternarylogic_epi64(b0, b1, b2, kXorAndNot);
  r1 = _mm512_ternarylogic_epi64(b1, b2, b3, kXorAndNot);
  r2 = _mm512_ternarylogic_epi64(b2, b3, b4, kXorAndNot);
  r3 = _mm512_ternarylogic_epi64(b3, b4, b0, kXorAndNot);
  r4 = _mm512_ternarylogic_epi64(b4, b0, b1, kXorAndNot);
}

// The round structure of keccak_f1600 (two rounds per pass over 25 named
// states, each lane's theta and rho applied as pi moves it), on vectors: with
// no arrays, the compiler keeps the state in registers instead of copying it
// through the stack.
NOVAT_AVX512 inline __m512i ld8(const std::uint64_t* s, int i) { return _mm512_loadu_si512(s + 8 * i); }
NOVAT_AVX512 inline void st8(std::uint64_t* s, int i, __m512i v) { _mm512_storeu_si512(s + 8 * i, v); }

NOVAT_AVX512 void keccak_f1600_x8_avx512(std::array<std::uint64_t, 200>& state) {
  std::uint64_t* s = state.data();
  __m512i a00 = ld8(s, 0), a01 = ld8(s, 1), a02 = ld8(s, 2), a03 = ld8(s, 3), a04 = ld8(s, 4);
  __m512i a05 = ld8(s, 5), a06 = ld8(s, 6), a07 = ld8(s, 7), a08 = ld8(s, 8), a09 = ld8(s, 9);
  __m512i a10 = ld8(s, 10), a11 = ld8(s, 11), a12 = ld8(s, 12), a13 = ld8(s, 13), a14 = ld8(s, 14);
  __m512i a15 = ld8(s, 15), a16 = ld8(s, 16), a17 = ld8(s, 17), a18 = ld8(s, 18), a19 = ld8(s, 19);
  __m512i a20 = ld8(s, 20), a21 = ld8(s, 21), a22 = ld8(s, 22), a23 = ld8(s, 23), a24 = ld8(s, 24);
  __m512i e00, e01, e02, e03, e04, e05, e06, e07, e08, e09, e10, e11, e12;
  __m512i e13, e14, e15, e16, e17, e18, e19, e20, e21, e22, e23, e24;
  __m512i c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
  for (int round = 0; round < kRounds; round += 2) {
    // Round `round`: a -> e.
    c0 = xor5_z(a00, a05, a10, a15, a20);
    c1 = xor5_z(a01, a06, a11, a16, a21);
    c2 = xor5_z(a02, a07, a12, a17, a22);
    c3 = xor5_z(a03, a08, a13, a18, a23);
    c4 = xor5_z(a04, a09, a14, a19, a24);
    d0 = _mm512_xor_si512(c4, rotl_z<1>(c1));
    d1 = _mm512_xor_si512(c0, rotl_z<1>(c2));
    d2 = _mm512_xor_si512(c1, rotl_z<1>(c3));
    d3 = _mm512_xor_si512(c2, rotl_z<1>(c4));
    d4 = _mm512_xor_si512(c3, rotl_z<1>(c0));
    b0 = lane_z<0, 0>(a00, d0); b1 = lane_z<6, 1>(a06, d1); b2 = lane_z<12, 2>(a12, d2);
    b3 = lane_z<18, 3>(a18, d3); b4 = lane_z<24, 4>(a24, d4);
    chi_row_z(e00, e01, e02, e03, e04, b0, b1, b2, b3, b4);
    b0 = lane_z<3, 5>(a03, d3); b1 = lane_z<9, 6>(a09, d4); b2 = lane_z<10, 7>(a10, d0);
    b3 = lane_z<16, 8>(a16, d1); b4 = lane_z<22, 9>(a22, d2);
    chi_row_z(e05, e06, e07, e08, e09, b0, b1, b2, b3, b4);
    b0 = lane_z<1, 10>(a01, d1); b1 = lane_z<7, 11>(a07, d2); b2 = lane_z<13, 12>(a13, d3);
    b3 = lane_z<19, 13>(a19, d4); b4 = lane_z<20, 14>(a20, d0);
    chi_row_z(e10, e11, e12, e13, e14, b0, b1, b2, b3, b4);
    b0 = lane_z<4, 15>(a04, d4); b1 = lane_z<5, 16>(a05, d0); b2 = lane_z<11, 17>(a11, d1);
    b3 = lane_z<17, 18>(a17, d2); b4 = lane_z<23, 19>(a23, d3);
    chi_row_z(e15, e16, e17, e18, e19, b0, b1, b2, b3, b4);
    b0 = lane_z<2, 20>(a02, d2); b1 = lane_z<8, 21>(a08, d3); b2 = lane_z<14, 22>(a14, d4);
    b3 = lane_z<15, 23>(a15, d0); b4 = lane_z<21, 24>(a21, d1);
    chi_row_z(e20, e21, e22, e23, e24, b0, b1, b2, b3, b4);
    e00 = _mm512_xor_si512(e00, _mm512_set1_epi64(static_cast<long long>(kRoundConstants[round])));
    // Round `round + 1`: e -> a.
    c0 = xor5_z(e00, e05, e10, e15, e20);
    c1 = xor5_z(e01, e06, e11, e16, e21);
    c2 = xor5_z(e02, e07, e12, e17, e22);
    c3 = xor5_z(e03, e08, e13, e18, e23);
    c4 = xor5_z(e04, e09, e14, e19, e24);
    d0 = _mm512_xor_si512(c4, rotl_z<1>(c1));
    d1 = _mm512_xor_si512(c0, rotl_z<1>(c2));
    d2 = _mm512_xor_si512(c1, rotl_z<1>(c3));
    d3 = _mm512_xor_si512(c2, rotl_z<1>(c4));
    d4 = _mm512_xor_si512(c3, rotl_z<1>(c0));
    b0 = lane_z<0, 0>(e00, d0); b1 = lane_z<6, 1>(e06, d1); b2 = lane_z<12, 2>(e12, d2);
    b3 = lane_z<18, 3>(e18, d3); b4 = lane_z<24, 4>(e24, d4);
    chi_row_z(a00, a01, a02, a03, a04, b0, b1, b2, b3, b4);
    b0 = lane_z<3, 5>(e03, d3); b1 = lane_z<9, 6>(e09, d4); b2 = lane_z<10, 7>(e10, d0);
    b3 = lane_z<16, 8>(e16, d1); b4 = lane_z<22, 9>(e22, d2);
    chi_row_z(a05, a06, a07, a08, a09, b0, b1, b2, b3, b4);
    b0 = lane_z<1, 10>(e01, d1); b1 = lane_z<7, 11>(e07, d2); b2 = lane_z<13, 12>(e13, d3);
    b3 = lane_z<19, 13>(e19, d4); b4 = lane_z<20, 14>(e20, d0);
    chi_row_z(a10, a11, a12, a13, a14, b0, b1, b2, b3, b4);
    b0 = lane_z<4, 15>(e04, d4); b1 = lane_z<5, 16>(e05, d0); b2 = lane_z<11, 17>(e11, d1);
    b3 = lane_z<17, 18>(e17, d2); b4 = lane_z<23, 19>(e23, d3);
    chi_row_z(a15, a16, a17, a18, a19, b0, b1, b2, b3, b4);
    b0 = lane_z<2, 20>(e02, d2); b1 = lane_z<8, 21>(e08, d3); b2 = lane_z<14, 22>(e14, d4);
    b3 = lane_z<15, 23>(e15, d0); b4 = lane_z<21, 24>(e21, d1);
    chi_row_z(a20, a21, a22, a23, a24, b0, b1, b2, b3, b4);
    a00 = _mm512_xor_si512(a00, _mm512_set1_epi64(static_cast<long long>(kRoundConstants[round + 1])));
  }
  st8(s, 0, a00); st8(s, 1, a01); st8(s, 2, a02); st8(s, 3, a03); st8(s, 4, a04);
  st8(s, 5, a05); st8(s, 6, a06); st8(s, 7, a07); st8(s, 8, a08); st8(s, 9, a09);
  st8(s, 10, a10); st8(s, 11, a11); st8(s, 12, a12); st8(s, 13, a13); st8(s, 14, a14);
  st8(s, 15, a15); st8(s, 16, a16); st8(s, 17, a17); st8(s, 18, a18); st8(s, 19, a19);
  st8(s, 20, a20); st8(s, 21, a21); st8(s, 22, a22); st8(s, 23, a23); st8(s, 24, a24);
}

}  // namespace

bool keccak_x8_vectorised() {
  static const bool available = __builtin_cpu_supports("avx512f");
  return available;
}

void keccak_f1600_x8(std::array<std::uint64_t, 200>& state) {
  if (keccak_x8_vectorised()) {
    keccak_f1600_x8_avx512(state);
    return;
  }
  permute_each(state);
}

bool keccak_x4_vectorised() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

void keccak_f1600_x4(std::array<std::uint64_t, 100>& state) {
  if (keccak_x4_vectorised()) {
    keccak_f1600_x4_avx2(state);
    return;
  }
#else
bool keccak_x8_vectorised() { return false; }

void keccak_f1600_x8(std::array<std::uint64_t, 200>& state) { permute_each(state); }

bool keccak_x4_vectorised() { return false; }

void keccak_f1600_x4(std::array<std::uint64_t, 100>& state) {
#endif
  permute_each(state);
}

template <std::size_t R>
Shake<R>::~Shake() {
  secure_wipe(state_.data(), sizeof(state_));
}

template <std::size_t R>
void Shake<R>::reset() {
  secure_wipe(state_.data(), sizeof(state_));
  state_.fill(0);
  pos_ = 0;
}

template <std::size_t R>
void Shake<R>::absorb(std::span<const std::uint8_t> in) {
  const std::uint8_t* p = in.data();
  std::size_t n = in.size();
  while (n > 0) {
    if (pos_ % 8 == 0 && n >= 8) {
      // Whole lanes at a time while aligned.
      std::size_t lanes = std::min((R - pos_) / 8, n / 8);
      for (std::size_t i = 0; i < lanes; ++i) state_[pos_ / 8 + i] ^= load64(p + 8 * i);
      pos_ += 8 * lanes;
      p += 8 * lanes;
      n -= 8 * lanes;
    } else {
      state_[pos_ / 8] ^= std::uint64_t{*p} << (8 * (pos_ % 8));
      ++pos_;
      ++p;
      --n;
    }
    if (pos_ == R) {
      keccak_f1600(state_);
      pos_ = 0;
    }
  }
}

template <std::size_t R>
void Shake<R>::finalize() {
  // SHAKE suffix 1111 followed by the first bit of pad10*1, then its last bit.
  state_[pos_ / 8] ^= std::uint64_t{0x1F} << (8 * (pos_ % 8));
  state_[(R - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((R - 1) % 8));
  keccak_f1600(state_);
  pos_ = 0;
}

template <std::size_t R>
void Shake<R>::squeeze(std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    if (pos_ == R) {
      keccak_f1600(state_);
      pos_ = 0;
    }
    if (pos_ % 8 == 0 && n >= 8) {
      std::size_t lanes = std::min((R - pos_) / 8, n / 8);
      for (std::size_t i = 0; i < lanes; ++i) {
        std::uint64_t v = state_[pos_ / 8 + i];
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(p + 8 * i, &v, 8);
      }
      pos_ += 8 * lanes;
      p += 8 * lanes;
      n -= 8 * lanes;
    } else {
      *p++ = static_cast<std::uint8_t>(lane_byte(state_, pos_));
      ++pos_;
      --n;
    }
  }
}

template class Shake<168>;
template class Shake<136>;

}  // namespace novat
