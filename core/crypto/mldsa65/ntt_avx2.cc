// AVX2 kernels for the NTT, its inverse and the NTT-domain products, eight
// coefficients per vector. Each lane performs exactly the arithmetic of the
// portable kernels (same Montgomery reduction, same partial reduction), so the
// results are bit-identical.
//
// Layers whose butterflies span at least eight coefficients work on whole
// vectors. For the three layers within a group of eight (distances 4, 2, 1),
// eight such groups are transposed so that each vector holds one position of
// every group; the butterflies then pair whole vectors again, with one twiddle
// factor per lane taken from tables reordered at compile time.
#include "core/crypto/mldsa65/ntt.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "core/crypto/mldsa65/ntt_tables.h"
#include "core/crypto/mldsa65/reduce.h"

#define NOVAT_AVX2 __attribute__((target("avx2")))

namespace novat::mldsa65::avx2 {
namespace {

using ntt_tables::kInvNttScale;
using ntt_tables::kZetas;

// Per-lane twiddles for the in-group layers, indexed [position group][group].
// Forward: distance 4 uses zetas[32 + b]; distance 2 zetas[64 + 2b + g];
// distance 1 zetas[128 + 4b + g]. Inverse: the negated factors in reverse,
// distance 1 -zetas[255 - 4b - g]; distance 2 -zetas[127 - 2b - g]; distance 4
// -zetas[63 - b].
struct InGroupTwiddles {
  std::array<std::int32_t, 32> d4;
  std::array<std::array<std::int32_t, 32>, 2> d2;
  std::array<std::array<std::int32_t, 32>, 4> d1;
};

constexpr InGroupTwiddles kForward = [] {
  InGroupTwiddles t{};
  for (int b = 0; b < 32; ++b) {
    t.d4[b] = kZetas[32 + b];
    for (int g = 0; g < 2; ++g) t.d2[g][b] = kZetas[64 + 2 * b + g];
    for (int g = 0; g < 4; ++g) t.d1[g][b] = kZetas[128 + 4 * b + g];
  }
  return t;
}();

constexpr InGroupTwiddles kInverse = [] {
  InGroupTwiddles t{};
  for (int b = 0; b < 32; ++b) {
    t.d4[b] = -kZetas[63 - b];
    for (int g = 0; g < 2; ++g) t.d2[g][b] = -kZetas[127 - 2 * b - g];
    for (int g = 0; g < 4; ++g) t.d1[g][b] = -kZetas[255 - 4 * b - g];
  }
  return t;
}();

NOVAT_AVX2 inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
NOVAT_AVX2 inline void store(std::int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// montgomery_reduce(a_i * b_i) in every lane.
NOVAT_AVX2 inline __m256i mont_mul(__m256i a, __m256i b) {
  const __m256i q = _mm256_set1_epi32(kQ);
  const __m256i qinv = _mm256_set1_epi32(kQInv);
  const __m256i p_even = _mm256_mul_epi32(a, b);
  const __m256i p_odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  // t = low 32 bits of p times q^-1; p - t q has zero low half, the result is its high half.
  const __m256i t_even = _mm256_mul_epi32(p_even, qinv);
  const __m256i t_odd = _mm256_mul_epi32(p_odd, qinv);
  const __m256i d_even = _mm256_sub_epi64(p_even, _mm256_mul_epi32(t_even, q));
  const __m256i d_odd = _mm256_sub_epi64(p_odd, _mm256_mul_epi32(t_odd, q));
  return _mm256_blend_epi32(_mm256_srli_epi64(d_even, 32), d_odd, 0xAA);
}

NOVAT_AVX2 inline __m256i reduce32_v(__m256i a) {
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
  return _mm256_sub_epi32(a, _mm256_mullo_epi32(t, _mm256_set1_epi32(kQ)));
}

// Cooley-Tukey: (x, y) -> (x + z y, x - z y).
NOVAT_AVX2 inline void ct(__m256i& x, __m256i& y, __m256i z) {
  const __m256i t = mont_mul(y, z);
  y = _mm256_sub_epi32(x, t);
  x = _mm256_add_epi32(x, t);
}

// Gentleman-Sande: (x, y) -> (x + y, z (x - y)).
NOVAT_AVX2 inline void gs(__m256i& x, __m256i& y, __m256i z) {
  const __m256i d = _mm256_sub_epi32(x, y);
  x = _mm256_add_epi32(x, y);
  y = mont_mul(d, z);
}

// Transposes the 8 x 8 matrix of 32-bit lanes held in v[0..7].
NOVAT_AVX2 inline void transpose8(__m256i v[8]) {
  __m256i t[8], s[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(v[2 * i], v[2 * i + 1]);
  }
  for (int i = 0; i < 2; ++i) {
    s[4 * i + 0] = _mm256_unpacklo_epi64(t[4 * i + 0], t[4 * i + 2]);
    s[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i + 0], t[4 * i + 2]);
    s[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    s[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    v[i] = _mm256_permute2x128_si256(s[i], s[i + 4], 0x20);
    v[i + 4] = _mm256_permute2x128_si256(s[i], s[i + 4], 0x31);
  }
}

}  // namespace

namespace {

// Forward layers with distances from `from_len` down to 8: group i of G groups
// uses zetas[G + i].
NOVAT_AVX2 void ntt_vector_layers(std::int32_t* p, int from_len) {
  for (int len = from_len, groups = 128 / from_len; len >= 8; len >>= 1, groups <<= 1) {
    for (int i = 0; i < groups; ++i) {
      const __m256i z = _mm256_set1_epi32(kZetas[groups + i]);
      for (int j = 2 * len * i; j < 2 * len * i + len; j += 8) {
        __m256i x = load(p + j), y = load(p + j + len);
        ct(x, y, z);
        store(p + j, x);
        store(p + j + len, y);
      }
    }
  }
}

// Forward distances 4, 2, 1 on eight groups of eight at a time.
NOVAT_AVX2 void ntt_in_group_layers(std::int32_t* p) {
  for (int b0 = 0; b0 < 32; b0 += 8) {
    __m256i v[8];
    for (int r = 0; r < 8; ++r) v[r] = load(p + 8 * (b0 + r));
    transpose8(v);
    const __m256i z4 = load(kForward.d4.data() + b0);
    for (int c = 0; c < 4; ++c) ct(v[c], v[c + 4], z4);
    for (int g = 0; g < 2; ++g) {
      const __m256i z2 = load(kForward.d2[g].data() + b0);
      ct(v[4 * g], v[4 * g + 2], z2);
      ct(v[4 * g + 1], v[4 * g + 3], z2);
    }
    for (int g = 0; g < 4; ++g) ct(v[2 * g], v[2 * g + 1], load(kForward.d1[g].data() + b0));
    transpose8(v);
    for (int r = 0; r < 8; ++r) store(p + 8 * (b0 + r), v[r]);
  }
}

// Inverse distances 1, 2, 4 on eight groups of eight at a time.
NOVAT_AVX2 void inverse_in_group_layers(std::int32_t* p) {
  for (int b0 = 0; b0 < 32; b0 += 8) {
    __m256i v[8];
    for (int r = 0; r < 8; ++r) v[r] = load(p + 8 * (b0 + r));
    transpose8(v);
    for (int g = 0; g < 4; ++g) gs(v[2 * g], v[2 * g + 1], load(kInverse.d1[g].data() + b0));
    for (int g = 0; g < 2; ++g) {
      const __m256i z2 = load(kInverse.d2[g].data() + b0);
      gs(v[4 * g], v[4 * g + 2], z2);
      gs(v[4 * g + 1], v[4 * g + 3], z2);
    }
    const __m256i z4 = load(kInverse.d4.data() + b0);
    for (int c = 0; c < 4; ++c) gs(v[c], v[c + 4], z4);
    transpose8(v);
    for (int r = 0; r < 8; ++r) store(p + 8 * (b0 + r), v[r]);
  }
}

// Inverse layers with distances 8 up to `to_len`: group i of G groups uses
// -zetas[2G - 1 - i]; the partial reduction follows distance 8.
NOVAT_AVX2 void inverse_vector_layers(std::int32_t* p, int to_len) {
  for (int len = 8, groups = 16; len <= to_len; len <<= 1, groups >>= 1) {
    for (int i = 0; i < groups; ++i) {
      const __m256i z = _mm256_set1_epi32(-kZetas[2 * groups - 1 - i]);
      for (int j = 2 * len * i; j < 2 * len * i + len; j += 8) {
        __m256i x = load(p + j), y = load(p + j + len);
        gs(x, y, z);
        store(p + j, x);
        store(p + j + len, y);
      }
    }
    if (len == 8) {
      for (int j = 0; j < kN; j += 8) store(p + j, reduce32_v(load(p + j)));
    }
  }
}

}  // namespace

NOVAT_AVX2 void ntt(Coeffs& a) {
  ntt_vector_layers(a.data(), 128);
  ntt_in_group_layers(a.data());
}

NOVAT_AVX2 void inverse_ntt_to_mont(Coeffs& a) {
  std::int32_t* p = a.data();
  inverse_in_group_layers(p);
  inverse_vector_layers(p, 128);
  const __m256i scale = _mm256_set1_epi32(kInvNttScale);
  for (int j = 0; j < kN; j += 8) store(p + j, mont_mul(load(p + j), scale));
}

NOVAT_AVX2 void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int j = 0; j < kN; j += 8) store(r.data() + j, mont_mul(load(a.data() + j), load(b.data() + j)));
}

NOVAT_AVX2 void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int j = 0; j < kN; j += 8) {
    const __m256i prod = mont_mul(load(a.data() + j), load(b.data() + j));
    store(r.data() + j, _mm256_add_epi32(load(r.data() + j), prod));
  }
}

}  // namespace novat::mldsa65::avx2

// AVX-512: the whole polynomial sits in sixteen vectors for all eight layers.
// Distances of 16 and more pair whole vectors; for distances 8 down to 1 the
// 16 x 16 matrix of coefficients is transposed, so that vector c holds
// position c of every block of sixteen and the butterflies pair whole vectors
// again with one twiddle factor per lane. Same arithmetic per lane again.
#define NOVAT_AVX512 __attribute__((target("avx2,avx512f")))

namespace novat::mldsa65::avx512 {
namespace {

using ntt_tables::kInvNttScale;
using ntt_tables::kZetas;

NOVAT_AVX512 inline __m512i load16(const std::int32_t* p) { return _mm512_loadu_si512(p); }
NOVAT_AVX512 inline void store16(std::int32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

NOVAT_AVX512 inline __m512i mont_mul(__m512i a, __m512i b) {
  const __m512i q = _mm512_set1_epi32(kQ);
  const __m512i qinv = _mm512_set1_epi32(kQInv);
  const __m512i p_even = _mm512_mul_epi32(a, b);
  const __m512i p_odd = _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32));
  const __m512i d_even = _mm512_sub_epi64(p_even, _mm512_mul_epi32(_mm512_mul_epi32(p_even, qinv), q));
  const __m512i d_odd = _mm512_sub_epi64(p_odd, _mm512_mul_epi32(_mm512_mul_epi32(p_odd, qinv), q));
  return _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(d_even, 32), d_odd);
}

NOVAT_AVX512 inline void ct(__m512i& x, __m512i& y, __m512i z) {
  const __m512i t = mont_mul(y, z);
  y = _mm512_sub_epi32(x, t);
  x = _mm512_add_epi32(x, t);
}

NOVAT_AVX512 inline void gs(__m512i& x, __m512i& y, __m512i z) {
  const __m512i d = _mm512_sub_epi32(x, y);
  x = _mm512_add_epi32(x, y);
  y = mont_mul(d, z);
}

// Transposes the 16 x 16 matrix of 32-bit lanes held in v[0..15].
NOVAT_AVX512 inline void transpose16(__m512i v[16]) {
  __m512i t[16], s[16];
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_epi32(v[2 * i], v[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi32(v[2 * i], v[2 * i + 1]);
  }
  // s[4i + k], 128-bit block b: column 4b + k of rows 4i .. 4i + 3.
  for (int i = 0; i < 4; ++i) {
    s[4 * i + 0] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    s[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    s[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    s[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  // Then the 4 x 4 transpose of 128-bit blocks among s[k], s[4 + k], s[8 + k], s[12 + k].
  for (int k = 0; k < 4; ++k) {
    const __m512i u0 = _mm512_shuffle_i32x4(s[k], s[4 + k], 0x44);
    const __m512i u1 = _mm512_shuffle_i32x4(s[k], s[4 + k], 0xEE);
    const __m512i u2 = _mm512_shuffle_i32x4(s[8 + k], s[12 + k], 0x44);
    const __m512i u3 = _mm512_shuffle_i32x4(s[8 + k], s[12 + k], 0xEE);
    v[k] = _mm512_shuffle_i32x4(u0, u2, 0x88);
    v[4 + k] = _mm512_shuffle_i32x4(u0, u2, 0xDD);
    v[8 + k] = _mm512_shuffle_i32x4(u1, u3, 0x88);
    v[12 + k] = _mm512_shuffle_i32x4(u1, u3, 0xDD);
  }
}

// Per-lane twiddles of the transposed layers: lane r serves block r of sixteen
// coefficients, and the pair at vector c belongs to butterfly group
// (16 r + c) / (2 distance). Forward: distance 8 uses zetas[16 + r],
// distance d < 8 zetas[128 / d + (16 / (2 d)) r + g] for the g-th pair in the
// block. Inverse: the negated factors in reverse.
struct TransposedTwiddles {
  std::array<std::int32_t, 16> d8;
  std::array<std::array<std::int32_t, 16>, 2> d4;
  std::array<std::array<std::int32_t, 16>, 4> d2;
  std::array<std::array<std::int32_t, 16>, 8> d1;
};

constexpr TransposedTwiddles kForward16 = [] {
  TransposedTwiddles t{};
  for (int r = 0; r < 16; ++r) {
    t.d8[r] = kZetas[16 + r];
    for (int g = 0; g < 2; ++g) t.d4[g][r] = kZetas[32 + 2 * r + g];
    for (int g = 0; g < 4; ++g) t.d2[g][r] = kZetas[64 + 4 * r + g];
    for (int g = 0; g < 8; ++g) t.d1[g][r] = kZetas[128 + 8 * r + g];
  }
  return t;
}();

constexpr TransposedTwiddles kInverse16 = [] {
  TransposedTwiddles t{};
  for (int r = 0; r < 16; ++r) {
    t.d8[r] = -kZetas[31 - r];
    for (int g = 0; g < 2; ++g) t.d4[g][r] = -kZetas[63 - 2 * r - g];
    for (int g = 0; g < 4; ++g) t.d2[g][r] = -kZetas[127 - 4 * r - g];
    for (int g = 0; g < 8; ++g) t.d1[g][r] = -kZetas[255 - 8 * r - g];
  }
  return t;
}();

}  // namespace

NOVAT_AVX512 void ntt(Coeffs& a) {
  std::int32_t* p = a.data();
  __m512i v[16];
  for (int i = 0; i < 16; ++i) v[i] = load16(p + 16 * i);
  // Distances 128 .. 16: D vectors apart, group i of G uses zetas[G + i].
  for (int d = 8, groups = 1; d >= 1; d >>= 1, groups <<= 1) {
    for (int i = 0; i < groups; ++i) {
      const __m512i z = _mm512_set1_epi32(kZetas[groups + i]);
      for (int j = 2 * d * i; j < 2 * d * i + d; ++j) ct(v[j], v[j + d], z);
    }
  }
  transpose16(v);
  const __m512i z8 = load16(kForward16.d8.data());
  for (int c = 0; c < 8; ++c) ct(v[c], v[c + 8], z8);
  for (int c = 0; c < 16; c += 8) {
    const __m512i z = load16(kForward16.d4[c / 8].data());
    for (int j = c; j < c + 4; ++j) ct(v[j], v[j + 4], z);
  }
  for (int c = 0; c < 16; c += 4) {
    const __m512i z = load16(kForward16.d2[c / 4].data());
    for (int j = c; j < c + 2; ++j) ct(v[j], v[j + 2], z);
  }
  for (int c = 0; c < 16; c += 2) ct(v[c], v[c + 1], load16(kForward16.d1[c / 2].data()));
  transpose16(v);
  for (int i = 0; i < 16; ++i) store16(p + 16 * i, v[i]);
}

NOVAT_AVX512 void inverse_ntt_to_mont(Coeffs& a) {
  std::int32_t* p = a.data();
  __m512i v[16];
  for (int i = 0; i < 16; ++i) v[i] = load16(p + 16 * i);
  transpose16(v);
  for (int c = 0; c < 16; c += 2) gs(v[c], v[c + 1], load16(kInverse16.d1[c / 2].data()));
  for (int c = 0; c < 16; c += 4) {
    const __m512i z = load16(kInverse16.d2[c / 4].data());
    for (int j = c; j < c + 2; ++j) gs(v[j], v[j + 2], z);
  }
  for (int c = 0; c < 16; c += 8) {
    const __m512i z = load16(kInverse16.d4[c / 8].data());
    for (int j = c; j < c + 4; ++j) gs(v[j], v[j + 4], z);
  }
  const __m512i z8 = load16(kInverse16.d8.data());
  for (int c = 0; c < 8; ++c) gs(v[c], v[c + 8], z8);
  // The partial reduction after distance 8, as in the other kernels.
  const __m512i round = _mm512_set1_epi32(1 << 22);
  const __m512i q = _mm512_set1_epi32(kQ);
  for (auto& x : v) {
    const __m512i t = _mm512_srai_epi32(_mm512_add_epi32(x, round), 23);
    x = _mm512_sub_epi32(x, _mm512_mullo_epi32(t, q));
  }
  transpose16(v);
  // Distances 16 .. 128: D vectors apart, group i of G uses -zetas[2G - 1 - i].
  for (int d = 1, groups = 8; d <= 8; d <<= 1, groups >>= 1) {
    for (int i = 0; i < groups; ++i) {
      const __m512i z = _mm512_set1_epi32(-kZetas[2 * groups - 1 - i]);
      for (int j = 2 * d * i; j < 2 * d * i + d; ++j) gs(v[j], v[j + d], z);
    }
  }
  const __m512i scale = _mm512_set1_epi32(kInvNttScale);
  for (int i = 0; i < 16; ++i) store16(p + 16 * i, mont_mul(v[i], scale));
}

NOVAT_AVX512 void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int j = 0; j < kN; j += 16) store16(r.data() + j, mont_mul(load16(a.data() + j), load16(b.data() + j)));
}

NOVAT_AVX512 void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int j = 0; j < kN; j += 16) {
    const __m512i prod = mont_mul(load16(a.data() + j), load16(b.data() + j));
    store16(r.data() + j, _mm512_add_epi32(load16(r.data() + j), prod));
  }
}

}  // namespace novat::mldsa65::avx512

#else  // no AVX2 kernels on this target: the entry points exist but are never chosen

namespace novat::mldsa65::avx2 {
void ntt(Coeffs& a) { portable::ntt(a); }
void inverse_ntt_to_mont(Coeffs& a) { portable::inverse_ntt_to_mont(a); }
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) { portable::pointwise_montgomery(r, a, b); }
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  portable::pointwise_montgomery_acc(r, a, b);
}
}  // namespace novat::mldsa65::avx2

namespace novat::mldsa65::avx512 {
void ntt(Coeffs& a) { portable::ntt(a); }
void inverse_ntt_to_mont(Coeffs& a) { portable::inverse_ntt_to_mont(a); }
void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) { portable::pointwise_montgomery(r, a, b); }
void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  portable::pointwise_montgomery_acc(r, a, b);
}
}  // namespace novat::mldsa65::avx512

#endif
