// Rejection and bounded samplers over SHAKE128 and SHAKE256. Output is drawn a
// whole sponge block at a time and parsed from a local buffer. With the
// vectorised kernels several polynomials are sampled at once on interleaved
// Keccak states (four with AVX2, eight with AVX-512), and the blocks are
// parsed eight or sixteen candidates per step: the accepted candidates of a
// step are moved together (a table of shuffles for AVX2, vpcompressd for
// AVX-512) and stored in one go. Every kernel set keeps the accepted
// candidates in stream order, so the polynomials are the same on all of them.
#include "core/crypto/mldsa65/sampling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include "core/crypto/keccak.h"
#include "core/crypto/mldsa65/ntt.h"
#include "core/crypto/mldsa65/wiped.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NOVAT_SIMD_SAMPLING 1
#define NOVAT_AVX2 __attribute__((target("avx2,bmi2,popcnt")))
#define NOVAT_AVX512 __attribute__((target("avx2,bmi2,popcnt,avx512f,avx512bw,avx512vl")))
#endif

namespace novat::mldsa65 {
namespace {

// Accepted coefficients collect here. A vectorised step stores all of its
// candidates (accepted first) past the current count, so the buffer has room
// for one step beyond the last coefficient.
using CoeffBuffer = std::array<std::int32_t, kN + 16>;

// Bytes past the end of a block that a vectorised step may read (and ignore).
constexpr std::size_t kReadSlack = 32;

// A parser takes a block of `len` bytes, appends the accepted coefficients to
// out[j..] and returns the new count, at most kN.
using Parser = int (*)(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j);

// The parsing of FIPS 204 Algorithm 30 (RejNTTPoly) with CoeffFromThreeBytes
// (Algorithm 14): three bytes per candidate, top bit of the third dropped, values
// below q kept.
int parse_uniform_portable(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j) {
  for (std::size_t i = 0; i + 3 <= len && j < kN; i += 3) {
    const std::int32_t v = buf[i] | (buf[i + 1] << 8) | ((buf[i + 2] & 0x7F) << 16);
    out[j] = v;
    j += v < kQ ? 1 : 0;
  }
  return j;
}

// The parsing of FIPS 204 Algorithm 31 (RejBoundedPoly) with CoeffFromHalfByte
// (Algorithm 15) for eta = 4: values 0..8 map to 4 - b; 9..15 are rejected.
// Each candidate is written unconditionally and the write position advances
// by a mask, so the accepted values do not steer branches.
int parse_bounded_portable(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j) {
  for (std::size_t i = 0; i < len && j < kN; ++i) {
    std::int32_t z0 = buf[i] & 0x0F;
    std::int32_t z1 = buf[i] >> 4;
    out[j] = kEta - z0;
    j += ((z0 - 9) >> 31) & 1;
    out[j] = kEta - z1;
    j += ((z1 - 9) >> 31) & 1;
  }
  return std::min(j, kN);
}

// FIPS 204 Algorithm 19 (BitUnpack) as ExpandMask uses it: BitUnpack(v,
// gamma1 - 1, gamma1), 20-bit fields, y = gamma1 - field.
void unpack_mask_portable(const std::uint8_t* buf, Poly& y) {
  static_assert(kZBits == 20);
  for (int i = 0; i < kN / 2; ++i) {
    const std::uint8_t* b = buf + 5 * i;
    std::int32_t f0 = b[0] | (b[1] << 8) | ((b[2] & 0x0F) << 16);
    std::int32_t f1 = (b[2] >> 4) | (b[3] << 4) | (b[4] << 12);
    y.c[2 * i] = kGamma1 - f0;
    y.c[2 * i + 1] = kGamma1 - f1;
  }
}

#ifdef NOVAT_SIMD_SAMPLING

// kCompact[m] lists the set bits of m in increasing order, then the clear ones:
// the lane permutation that moves the accepted candidates of a step to its
// front.
constexpr auto kCompact = [] {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      if (m & (1 << i)) t[m][n++] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 8; ++i)
      if (!(m & (1 << i))) t[m][n++] = static_cast<std::uint8_t>(i);
  }
  return t;
}();

// Stores the lanes of v selected by the 8-bit mask m at out[j..], in order;
// returns the new count.
NOVAT_AVX2 inline int append_selected(__m256i v, unsigned m, std::int32_t* out, int j) {
  std::uint64_t perm;
  std::memcpy(&perm, kCompact[m].data(), 8);
  const __m256i idx = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(perm)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_permutevar8x32_epi32(v, idx));
  return j + std::popcount(m);
}

NOVAT_AVX2 inline unsigned lanes_below(__m256i v, __m256i bound) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bound, v))));
}

// Eight uniform candidates from the 24 bytes at p (reads 32).
NOVAT_AVX2 inline __m256i uniform_candidates8(const std::uint8_t* p) {
  // Bytes 0..15 in the low half and 8..23 in the high half, then three bytes
  // to each 32-bit lane.
  const __m256i b = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), 0x94);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  return _mm256_and_si256(_mm256_shuffle_epi8(b, spread), _mm256_set1_epi32(0x7FFFFF));
}

// parse_uniform_portable (FIPS 204 Algorithms 30 and 14), eight candidates a step.
NOVAT_AVX2 int parse_uniform_avx2(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j) {
  const __m256i q = _mm256_set1_epi32(kQ);
  for (std::size_t i = 0; i + 24 <= len && j < kN; i += 24) {
    const __m256i v = uniform_candidates8(buf + i);
    j = append_selected(v, lanes_below(v, q), out, j);
  }
  return std::min(j, kN);
}

// The sixteen nibbles of the 8 bytes at p, low nibble first, one per byte.
NOVAT_AVX2 inline __m128i nibbles16(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  const __m128i b = _mm_cvtsi64_si128(static_cast<long long>(w));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  return _mm_unpacklo_epi8(_mm_and_si128(b, low4), _mm_and_si128(_mm_srli_epi16(b, 4), low4));
}

// parse_bounded_portable (FIPS 204 Algorithms 31 and 15), sixteen nibbles a step.
NOVAT_AVX2 int parse_bounded_avx2(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j) {
  const __m256i nine = _mm256_set1_epi32(9);
  const __m256i eta = _mm256_set1_epi32(kEta);
  for (std::size_t i = 0; i + 8 <= len && j < kN; i += 8) {
    const __m128i n = nibbles16(buf + i);
    const __m256i v0 = _mm256_cvtepu8_epi32(n);
    const __m256i v1 = _mm256_cvtepu8_epi32(_mm_srli_si128(n, 8));
    j = append_selected(_mm256_sub_epi32(eta, v0), lanes_below(v0, nine), out, j);
    j = append_selected(_mm256_sub_epi32(eta, v1), lanes_below(v1, nine), out, j);
  }
  return std::min(j, kN);
}

// unpack_mask_portable (FIPS 204 Algorithm 19) eight fields a step. Eight
// 20-bit fields from the 20 bytes at p (reads 32): field t starts at
// bit 20t, that is byte 5t/2, shifted by 4 when t is odd.
NOVAT_AVX2 void unpack_mask_avx2(const std::uint8_t* buf, Poly& y) {
  static_assert(kZBits == 20);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1,  //
                                          2, 3, 4, -1, 4, 5, 6, -1, 7, 8, 9, -1, 9, 10, 11, -1);
  const __m256i shifts = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
  const __m256i field = _mm256_set1_epi32(0xFFFFF);
  const __m256i gamma1 = _mm256_set1_epi32(kGamma1);
  for (int i = 0; i < kN / 8; ++i) {
    const __m256i b =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + 20 * i)), 0x94);
    const __m256i f = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(b, spread), shifts), field);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y.c.data() + 8 * i), _mm256_sub_epi32(gamma1, f));
  }
}

// parse_uniform_portable (FIPS 204 Algorithms 30 and 14), sixteen candidates a step.
NOVAT_AVX512 int parse_uniform_avx512(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j) {
  // Each 128-bit lane takes 12 bytes (four candidates) and spreads them to
  // 32-bit lanes as in the AVX2 step.
  const __m512i dwords = _mm512_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11);
  const __m512i spread =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m512i mask23 = _mm512_set1_epi32(0x7FFFFF);
  const __m512i q = _mm512_set1_epi32(kQ);
  std::size_t i = 0;
  for (; i + 48 <= len && j < kN; i += 48) {
    const __m512i b = _mm512_permutexvar_epi32(dwords, _mm512_loadu_si512(buf + i));
    const __m512i v = _mm512_and_si512(_mm512_shuffle_epi8(b, spread), mask23);
    const __mmask16 keep = _mm512_cmplt_epi32_mask(v, q);
    _mm512_storeu_si512(out + j, _mm512_maskz_compress_epi32(keep, v));
    j += std::popcount(static_cast<unsigned>(keep));
  }
  return parse_uniform_avx2(buf + i, len - i, out, j);
}

// parse_bounded_portable (FIPS 204 Algorithms 31 and 15), sixteen nibbles a step.
NOVAT_AVX512 int parse_bounded_avx512(const std::uint8_t* buf, std::size_t len, std::int32_t* out, int j) {
  const __m512i nine = _mm512_set1_epi32(9);
  const __m512i eta = _mm512_set1_epi32(kEta);
  for (std::size_t i = 0; i + 8 <= len && j < kN; i += 8) {
    const __m512i v = _mm512_cvtepu8_epi32(nibbles16(buf + i));
    const __mmask16 keep = _mm512_cmplt_epi32_mask(v, nine);
    _mm512_storeu_si512(out + j, _mm512_maskz_compress_epi32(keep, _mm512_sub_epi32(eta, v)));
    j += std::popcount(static_cast<unsigned>(keep));
  }
  return std::min(j, kN);
}

// The output of a squeeze on interleaved states: lane i of state k is at
// state[W * i + k] and goes to out[k] + 8 i. Moved with vector transposes of
// W x W blocks of lanes rather than one lane at a time, whose 8-byte loads
// could not be served from the permutation's vector stores still in flight.
// Reads whole blocks of W lanes (the 25 lanes of a state leave room past
// every rate) and writes only the first `lanes` of each state.
NOVAT_AVX2 void deinterleave4(const std::uint64_t* state, std::size_t lanes, std::uint8_t* const* out) {
  for (std::size_t i = 0; i < lanes; i += 4) {
    __m256i r[4];
    for (std::size_t t = 0; t < 4; ++t) r[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 4 * (i + t)));
    const __m256i r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
    const __m256i cols[4] = {_mm256_permute2x128_si256(t0, t2, 0x20), _mm256_permute2x128_si256(t1, t3, 0x20),
                             _mm256_permute2x128_si256(t0, t2, 0x31), _mm256_permute2x128_si256(t1, t3, 0x31)};
    const std::size_t n = std::min<std::size_t>(4, lanes - i);
    const __m256i keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(n)), _mm256_setr_epi64x(0, 1, 2, 3));
    for (int k = 0; k < 4; ++k) {
      _mm256_maskstore_epi64(reinterpret_cast<long long*>(out[k] + 8 * i), keep, cols[k]);
    }
  }
}

NOVAT_AVX512 void deinterleave8(const std::uint64_t* state, std::size_t lanes, std::uint8_t* const* out) {
  for (std::size_t i = 0; i < lanes; i += 8) {
    __m512i t[8];
    for (int r = 0; r < 8; r += 2) {
      const __m512i a = _mm512_loadu_si512(state + 8 * (i + r)), b = _mm512_loadu_si512(state + 8 * (i + r + 1));
      t[r] = _mm512_unpacklo_epi64(a, b);
      t[r + 1] = _mm512_unpackhi_epi64(a, b);
    }
    const std::size_t n = std::min<std::size_t>(8, lanes - i);
    const auto keep = static_cast<__mmask8>((1u << n) - 1);
    // t[h], t[2 + h], t[4 + h], t[6 + h] hold, in 128-bit block j, lane 2j + h
    // of rows (0, 1), (2, 3), (4, 5), (6, 7): a 4 x 4 transpose of blocks.
    for (int h = 0; h < 2; ++h) {
      const __m512i u0 = _mm512_shuffle_i64x2(t[h], t[2 + h], 0x44), u1 = _mm512_shuffle_i64x2(t[h], t[2 + h], 0xEE);
      const __m512i u2 = _mm512_shuffle_i64x2(t[4 + h], t[6 + h], 0x44), u3 = _mm512_shuffle_i64x2(t[4 + h], t[6 + h], 0xEE);
      const __m512i cols[4] = {_mm512_shuffle_i64x2(u0, u2, 0x88), _mm512_shuffle_i64x2(u0, u2, 0xDD),
                               _mm512_shuffle_i64x2(u1, u3, 0x88), _mm512_shuffle_i64x2(u1, u3, 0xDD)};
      for (int j = 0; j < 4; ++j) _mm512_mask_storeu_epi64(out[2 * j + h] + 8 * i, keep, cols[j]);
    }
  }
}

#endif  // NOVAT_SIMD_SAMPLING

Parser uniform_parser(Kernels k) {
#ifdef NOVAT_SIMD_SAMPLING
  if (k == Kernels::kAvx512) return parse_uniform_avx512;
  if (k == Kernels::kAvx2) return parse_uniform_avx2;
#endif
  (void)k;
  return parse_uniform_portable;
}

Parser bounded_parser(Kernels k) {
#ifdef NOVAT_SIMD_SAMPLING
  if (k == Kernels::kAvx512) return parse_bounded_avx512;
  if (k == Kernels::kAvx2) return parse_bounded_avx2;
#endif
  (void)k;
  return parse_bounded_portable;
}

void unpack_mask(Kernels k, const std::uint8_t* buf, Poly& y) {
#ifdef NOVAT_SIMD_SAMPLING
  if (is_vector(k)) return unpack_mask_avx2(buf, y);
#endif
  (void)k;
  unpack_mask_portable(buf, y);
}

// W SHAKE sponges, each fed one input shorter than a block (all W of the same
// length) and then squeezed a block at a time in step. W = 1 is the plain
// sponge; W = 4 and W = 8 use the interleaved permutations, and need AVX2 and
// AVX-512 respectively (groups of four and eight are formed only on those
// kernel sets). The state is wiped on destruction.
template <std::size_t Rate, std::size_t W>
class ShakeLanes {
 public:
  static_assert(W == 1 || W == 4 || W == 8);
  static constexpr std::size_t kRate = Rate;

  explicit ShakeLanes(const std::array<std::span<const std::uint8_t>, W>& inputs) {
    state_.fill(0);
    for (std::size_t k = 0; k < W; ++k) {
      // Whole lanes, then the last partial lane with the domain bits after
      // it: byte by byte, each store would wait on the one before.
      const std::uint8_t* in = inputs[k].data();
      const std::size_t n = inputs[k].size();
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, in + i, 8);
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        state_[W * (i / 8) + k] ^= v;
      }
      std::uint64_t last = std::uint64_t{0x1F} << (8 * (n - i));
      for (std::size_t j = i; j < n; ++j) last |= std::uint64_t{in[j]} << (8 * (j - i));
      state_[W * (i / 8) + k] ^= last;
      xor_byte(k, Rate - 1, 0x80);
    }
  }
  ~ShakeLanes() { wipe_fast(state_.data(), sizeof(state_)); }
  ShakeLanes(const ShakeLanes&) = delete;
  ShakeLanes& operator=(const ShakeLanes&) = delete;

  // Writes the next Rate bytes of instance k to out[k].
  void squeeze_block(const std::array<std::uint8_t*, W>& out) {
    if constexpr (W == 1) {
      keccak_f1600(state_);
    } else if constexpr (W == 4) {
      keccak_f1600_x4(state_);
    } else {
      keccak_f1600_x8(state_);
    }
#ifdef NOVAT_SIMD_SAMPLING
    if constexpr (W == 4) {
      return deinterleave4(state_.data(), Rate / 8, out.data());
    } else if constexpr (W == 8) {
      return deinterleave8(state_.data(), Rate / 8, out.data());
    }
#endif
    for (std::size_t k = 0; k < W; ++k) {
      for (std::size_t i = 0; i < Rate / 8; ++i) {
        std::uint64_t v = state_[W * i + k];
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(out[k] + 8 * i, &v, 8);
      }
    }
  }

 private:
  void xor_byte(std::size_t k, std::size_t i, std::uint8_t b) {
    state_[W * (i / 8) + k] ^= std::uint64_t{b} << (8 * (i % 8));
  }

  std::array<std::uint64_t, 25 * W> state_;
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

template <std::size_t W>
using Targets = std::array<Poly*, W>;
template <std::size_t W>
using Seeds = std::array<std::span<const std::uint8_t>, W>;

// Scratch space for public values (the matrix A): neither cleared first nor
// wiped after, with the interface of Wiped.
template <typename T>
struct Plain {
  T value;
  T& operator*() { return value; }
  T* operator->() { return &value; }
};

template <bool Secret, typename T>
using Scratch = std::conditional_t<Secret, Wiped<T>, Plain<T>>;

// W rejection samplers at once: FIPS 204 Algorithm 30 (RejNTTPoly) over
// SHAKE128 or Algorithm 31 (RejBoundedPoly) over SHAKE256, by `Rate` and
// `parse`. A null target is a padding lane whose output is dropped. With
// `Secret` the buffers are wiped.
template <std::size_t Rate, std::size_t W, bool Secret>
void rejection_sample(const Targets<W>& targets, const Seeds<W>& seeds, Parser parse) {
  ShakeLanes<Rate, W> xof(seeds);
  Scratch<Secret, std::array<std::array<std::uint8_t, Rate + kReadSlack>, W>> buf;
  Scratch<Secret, std::array<CoeffBuffer, W>> out;
  std::array<int, W> j{};
  while (std::ranges::any_of(j, [](int n) { return n < kN; })) {
    std::array<std::uint8_t*, W> blocks;
    for (std::size_t k = 0; k < W; ++k) blocks[k] = (*buf)[k].data();
    xof.squeeze_block(blocks);
    for (std::size_t k = 0; k < W; ++k) {
      if (j[k] < kN) j[k] = parse((*buf)[k].data(), Rate, (*out)[k].data(), j[k]);
    }
  }
  for (std::size_t k = 0; k < W; ++k) {
    if (targets[k]) std::copy_n((*out)[k].begin(), kN, targets[k]->c.begin());
  }
}

// FIPS 204 Algorithm 34 (ExpandMask) for W polynomials: 640 bytes each, unpacked into 20-bit fields.
template <std::size_t W>
void mask_sample(const Targets<W>& targets, const Seeds<W>& seeds, Kernels kernels) {
  constexpr std::size_t kBlocks = (kPolyZBytes + Shake256::kRate - 1) / Shake256::kRate;
  constexpr std::size_t kBytes = kBlocks * Shake256::kRate;
  static_assert(kBytes >= kPolyZBytes + 12);  // the vectorised unpacking reads 12 bytes ahead
  ShakeLanes<Shake256::kRate, W> xof(seeds);
  Wiped<std::array<std::array<std::uint8_t, kBytes>, W>> buf;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    std::array<std::uint8_t*, W> blocks;
    for (std::size_t k = 0; k < W; ++k) blocks[k] = (*buf)[k].data() + b * Shake256::kRate;
    xof.squeeze_block(blocks);
  }
  for (std::size_t k = 0; k < W; ++k) {
    if (targets[k]) unpack_mask(kernels, (*buf)[k].data(), *targets[k]);
  }
}

// Runs `run` over `count` (target, seed) pairs in groups: of eight while more
// than four remain on AVX-512, of four while more than one remains on AVX2 and
// AVX-512, then one at a time. `run` is called as run.template operator()<W>(
// targets, seeds); short groups are padded with null targets.
template <typename Target, typename Seed, typename Run>
void sample_in_groups(Kernels kernels, int count, Target target, Seed seed, Run run) {
  int i = 0;
  auto group = [&]<std::size_t W>(std::integral_constant<std::size_t, W>) {
    Targets<W> targets{};
    Seeds<W> seeds;
    for (std::size_t k = 0; k < W; ++k) {
      const int n = std::min(i + static_cast<int>(k), count - 1);
      targets[k] = i + static_cast<int>(k) < count ? target(n) : nullptr;
      seeds[k] = seed(n);
    }
    run.template operator()<W>(targets, seeds);
    i += static_cast<int>(W);
  };
  if (kernels == Kernels::kAvx512) {
    while (count - i > 4) group(std::integral_constant<std::size_t, 8>{});
  }
  if (is_vector(kernels)) {
    while (count - i > 1) group(std::integral_constant<std::size_t, 4>{});
  }
  while (i < count) group(std::integral_constant<std::size_t, 1>{});
}

}  // namespace

void expand_a(Matrix& a, std::span<const std::uint8_t, kRhoBytes> rho) {
  std::array<std::array<std::uint8_t, kRhoBytes + 2>, kK * kL> seeds;
  for (int n = 0; n < kK * kL; ++n) seeds[n] = matrix_seed(rho, n / kL, n % kL);
  const Kernels kernels = active_kernels();
  const Parser parse = uniform_parser(kernels);
  sample_in_groups(
      kernels, kK * kL, [&](int n) { return &a[n / kL].p[n % kL]; },
      [&](int n) { return std::span<const std::uint8_t>(seeds[n]); },
      [&]<std::size_t W>(const Targets<W>& t, const Seeds<W>& s) { rejection_sample<Shake128::kRate, W, false>(t, s, parse); });
}

void expand_s(PolyVecL& s1, PolyVecK& s2, std::span<const std::uint8_t, kRhoPrimeBytes> rho_prime) {
  Wiped<std::array<NoncedSeed, kL + kK>> seeds;
  for (int n = 0; n < kL + kK; ++n) nonced_seed((*seeds)[n], rho_prime, static_cast<std::uint16_t>(n));
  const Kernels kernels = active_kernels();
  const Parser parse = bounded_parser(kernels);
  sample_in_groups(
      kernels, kL + kK, [&](int n) { return n < kL ? &s1.p[n] : &s2.p[n - kL]; },
      [&](int n) { return std::span<const std::uint8_t>((*seeds)[n]); },
      [&]<std::size_t W>(const Targets<W>& t, const Seeds<W>& s) { rejection_sample<Shake256::kRate, W, true>(t, s, parse); });
}

void expand_mask(PolyVecL& y, std::span<const std::uint8_t, kRhoPrimeBytes> rho_second, std::uint16_t kappa) {
  Wiped<std::array<NoncedSeed, kL>> seeds;
  for (int r = 0; r < kL; ++r) nonced_seed((*seeds)[r], rho_second, static_cast<std::uint16_t>(kappa + r));
  const Kernels kernels = active_kernels();
  sample_in_groups(
      kernels, kL, [&](int n) { return &y.p[n]; }, [&](int n) { return std::span<const std::uint8_t>((*seeds)[n]); },
      [&]<std::size_t W>(const Targets<W>& t, const Seeds<W>& s) { mask_sample<W>(t, s, kernels); });
}

MaskSampler::MaskSampler(std::span<const std::uint8_t, kRhoPrimeBytes> rho_second) : kernels_(active_kernels()) {
  std::copy(rho_second.begin(), rho_second.end(), seed_->begin());
}

void MaskSampler::refill(std::uint16_t first) {
  auto run = [&]<std::size_t W>(std::integral_constant<std::size_t, W>) {
    static_assert(W <= kMaxAhead);
    Wiped<std::array<NoncedSeed, W>> seeds;
    Targets<W> targets;
    Seeds<W> spans;
    for (std::size_t k = 0; k < W; ++k) {
      nonced_seed((*seeds)[k], *seed_, static_cast<std::uint16_t>(first + k));
      targets[k] = &(*ahead_)[k];
      spans[k] = (*seeds)[k];
    }
    mask_sample<W>(targets, spans, kernels_);
    first_ = first;
    count_ = static_cast<int>(W);
  };
  if (kernels_ == Kernels::kAvx512) {
    run(std::integral_constant<std::size_t, 8>{});
  } else if (is_vector(kernels_)) {
    run(std::integral_constant<std::size_t, 4>{});
  } else {
    run(std::integral_constant<std::size_t, 1>{});
  }
}

void MaskSampler::expand(PolyVecL& y, std::uint16_t kappa) {
  for (int r = 0; r < kL; ++r) {
    const auto nonce = static_cast<std::uint16_t>(kappa + r);
    auto at = static_cast<std::uint16_t>(nonce - first_);
    if (at >= count_) {
      refill(nonce);
      at = 0;
    }
    y.p[r] = (*ahead_)[at];
  }
}

void sample_in_ball(Poly& c, std::span<const std::uint8_t, kCTildeBytes> c_tilde) {
  // The challenge of a rejected signing attempt is secret: the stream is wiped.
  Shake256 xof;
  xof.absorb(c_tilde);
  xof.finalize();
  Wiped<std::array<std::uint8_t, Shake256::kRate>> stream;
  auto& buf = *stream;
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
