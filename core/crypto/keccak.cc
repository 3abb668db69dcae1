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

// The step mappings on a state held in 25 scalars. Each step is spelled as a
// fold over a compile-time index sequence so that every lane index, rotation
// and neighbour is a constant and the whole round compiles to straight-line
// register code.
template <std::size_t... I>
inline void theta(std::uint64_t* a, std::index_sequence<I...>) {
  std::uint64_t c[5];
  ((c[I] = a[I] ^ a[I + 5] ^ a[I + 10] ^ a[I + 15] ^ a[I + 20]), ...);
  std::uint64_t d[5];
  ((d[I] = c[(I + 4) % 5] ^ std::rotl(c[(I + 1) % 5], 1)), ...);
  ((a[I] ^= d[I], a[I + 5] ^= d[I], a[I + 10] ^= d[I], a[I + 15] ^= d[I], a[I + 20] ^= d[I]), ...);
}

template <std::size_t... I>
inline void rho_pi(const std::uint64_t* a, std::uint64_t* b, std::index_sequence<I...>) {
  ((b[kPiTargets[I]] = std::rotl(a[I], kRhoOffsets[I])), ...);
}

template <std::size_t... I>
inline void chi(std::uint64_t* a, const std::uint64_t* b, std::index_sequence<I...>) {
  ((a[I] = b[I] ^ (~b[(I / 5) * 5 + (I % 5 + 1) % 5] & b[(I / 5) * 5 + (I % 5 + 2) % 5])), ...);
}

}  // namespace

void keccak_f1600(std::array<std::uint64_t, 25>& state) {
  std::uint64_t a[25];
  std::uint64_t b[25];
  for (int i = 0; i < 25; ++i) a[i] = state[i];
  for (int round = 0; round < kRounds; ++round) {
    theta(a, std::make_index_sequence<5>{});
    rho_pi(a, b, std::make_index_sequence<25>{});
    chi(a, b, std::make_index_sequence<25>{});
    a[0] ^= kRoundConstants[round];  // iota
  }
  for (int i = 0; i < 25; ++i) state[i] = a[i];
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

template <std::size_t... I>
NOVAT_AVX512 inline void theta_z(__m512i* a, std::index_sequence<I...>) {
  __m512i c[5];
  ((c[I] = _mm512_ternarylogic_epi64(_mm512_ternarylogic_epi64(a[I], a[I + 5], a[I + 10], kXor3), a[I + 15],
                                     a[I + 20], kXor3)),
   ...);
  __m512i d[5];
  ((d[I] = _mm512_xor_si512(c[(I + 4) % 5], rotl_z<1>(c[(I + 1) % 5]))), ...);
  ((a[I] = _mm512_xor_si512(a[I], d[I]), a[I + 5] = _mm512_xor_si512(a[I + 5], d[I]),
    a[I + 10] = _mm512_xor_si512(a[I + 10], d[I]), a[I + 15] = _mm512_xor_si512(a[I + 15], d[I]),
    a[I + 20] = _mm512_xor_si512(a[I + 20], d[I])),
   ...);
}

template <std::size_t... I>
NOVAT_AVX512 inline void rho_pi_z(const __m512i* a, __m512i* b, std::index_sequence<I...>) {
  ((b[kPiTargets[I]] = rotl_z<kRhoOffsets[I]>(a[I])), ...);
}

template <std::size_t... I>
NOVAT_AVX512 inline void chi_z(__m512i* a, const __m512i* b, std::index_sequence<I...>) {
  ((a[I] = _mm512_ternarylogic_epi64(b[I], b[(I / 5) * 5 + (I % 5 + 1) % 5], b[(I / 5) * 5 + (I % 5 + 2) % 5],
                                     kXorAndNot)),
   ...);
}

NOVAT_AVX512 void keccak_f1600_x8_avx512(std::array<std::uint64_t, 200>& state) {
  __m512i a[25];
  __m512i b[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm512_loadu_si512(state.data() + 8 * i);
  for (int round = 0; round < kRounds; ++round) {
    theta_z(a, std::make_index_sequence<5>{});
    rho_pi_z(a, b, std::make_index_sequence<25>{});
    chi_z(a, b, std::make_index_sequence<25>{});
    a[0] = _mm512_xor_si512(a[0], _mm512_set1_epi64(static_cast<long long>(kRoundConstants[round])));
  }
  for (int i = 0; i < 25; ++i) _mm512_storeu_si512(state.data() + 8 * i, a[i]);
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
