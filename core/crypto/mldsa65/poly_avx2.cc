// AVX2 coefficient-wise kernels, eight coefficients per vector. Each lane does
// the arithmetic of the portable kernels (rounding.h, reduce.h), so the
// results are identical; the checks accumulate over the whole polynomial and
// test once at the end, so their time does not depend on the values.
#include "core/crypto/mldsa65/poly.h"
#include "core/crypto/mldsa65/polyvec.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <bit>

#define NOVAT_AVX2 __attribute__((target("avx2,popcnt")))
#define NOVAT_AVX512 __attribute__((target("avx2,avx512f")))

namespace novat::mldsa65::avx2 {
namespace {

NOVAT_AVX2 inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
NOVAT_AVX2 inline void store(std::int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
NOVAT_AVX2 inline __m256i splat(std::int32_t x) { return _mm256_set1_epi32(x); }

// reduce32 then caddq: the representative in [0, q).
NOVAT_AVX2 inline __m256i freeze_v(__m256i a) {
  const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, splat(1 << 22)), 23);
  const __m256i r = _mm256_sub_epi32(a, _mm256_mullo_epi32(t, splat(kQ)));
  return _mm256_add_epi32(r, _mm256_and_si256(_mm256_srai_epi32(r, 31), splat(kQ)));
}

// Decompose of r in [0, q) as in rounding.h: high and low.
struct SplitV {
  __m256i high;
  __m256i low;
};
NOVAT_AVX2 inline SplitV decompose_v(__m256i r) {
  constexpr std::int32_t kAlpha = 2 * kGamma2;
  const __m256i y = _mm256_srai_epi32(_mm256_add_epi32(r, splat(kGamma2 - 1)), 9);
  const __m256i high = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(y, splat(1)), splat(1025)), 20);
  const __m256i low = _mm256_sub_epi32(r, _mm256_mullo_epi32(high, splat(kAlpha)));
  const __m256i wrap = _mm256_srai_epi32(_mm256_sub_epi32(splat((kQ - 1) / kAlpha - 1), high), 31);
  return {_mm256_andnot_si256(wrap, high), _mm256_add_epi32(low, wrap)};
}

// All-ones lanes where |a| >= bound.
NOVAT_AVX2 inline __m256i at_least(__m256i a, std::int32_t bound) {
  return _mm256_cmpgt_epi32(_mm256_abs_epi32(a), splat(bound - 1));
}

}  // namespace

NOVAT_AVX2 void poly_add(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; i += 8) store(r.c.data() + i, _mm256_add_epi32(load(a.c.data() + i), load(b.c.data() + i)));
}

NOVAT_AVX2 void poly_sub(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; i += 8) store(r.c.data() + i, _mm256_sub_epi32(load(a.c.data() + i), load(b.c.data() + i)));
}

NOVAT_AVX2 void poly_freeze(Poly& a) {
  for (int i = 0; i < kN; i += 8) store(a.c.data() + i, freeze_v(load(a.c.data() + i)));
}

NOVAT_AVX2 void poly_center(Poly& a) {
  for (int i = 0; i < kN; i += 8) {
    const __m256i r = freeze_v(load(a.c.data() + i));
    const __m256i above = _mm256_cmpgt_epi32(r, splat((kQ - 1) / 2));
    store(a.c.data() + i, _mm256_sub_epi32(r, _mm256_and_si256(above, splat(kQ))));
  }
}

NOVAT_AVX2 void poly_shift_left_d(Poly& a) {
  for (int i = 0; i < kN; i += 8) store(a.c.data() + i, _mm256_slli_epi32(load(a.c.data() + i), kD));
}

NOVAT_AVX2 std::int32_t poly_exceeds(const Poly& a, std::int32_t bound) {
  __m256i over = _mm256_setzero_si256();
  for (int i = 0; i < kN; i += 8) over = _mm256_or_si256(over, at_least(load(a.c.data() + i), bound));
  return _mm256_testz_si256(over, over) ? 0 : 1;
}

NOVAT_AVX2 void poly_high_bits(Poly& high, const Poly& a) {
  for (int i = 0; i < kN; i += 8) store(high.c.data() + i, decompose_v(load(a.c.data() + i)).high);
}

NOVAT_AVX2 std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound) {
  __m256i over = _mm256_setzero_si256();
  for (int i = 0; i < kN; i += 8) over = _mm256_or_si256(over, at_least(decompose_v(load(a.c.data() + i)).low, bound));
  return _mm256_testz_si256(over, over) ? 0 : 1;
}

NOVAT_AVX2 int poly_make_hint(Poly& h, const Poly& a, const Poly& b) {
  int ones = 0;
  for (int i = 0; i < kN; i += 8) {
    const __m256i va = load(a.c.data() + i);
    const __m256i sum = freeze_v(_mm256_add_epi32(va, load(b.c.data() + i)));
    const __m256i differ =
        _mm256_xor_si256(_mm256_cmpeq_epi32(decompose_v(sum).high, decompose_v(va).high), _mm256_set1_epi32(-1));
    store(h.c.data() + i, _mm256_srli_epi32(differ, 31));
    ones += std::popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(differ))));
  }
  return ones;
}

NOVAT_AVX2 void poly_use_hint(Poly& a, const Poly& h) {
  for (int i = 0; i < kN; i += 8) {
    const SplitV s = decompose_v(load(a.c.data() + i));
    // +1 where low > 0, -1 elsewhere, applied where the hint is set.
    const __m256i step = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_or_si256(_mm256_cmpgt_epi32(s.low, _mm256_setzero_si256()), splat(1)));
    const __m256i moved = _mm256_add_epi32(s.high, _mm256_sign_epi32(load(h.c.data() + i), step));
    store(a.c.data() + i, _mm256_and_si256(moved, splat(15)));
  }
}

// Eight coefficients of row i: the l products summed in 64 bits (even and odd
// lanes apart), then one Montgomery reduction as in montgomery_reduce.
NOVAT_AVX2 void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) {
  const __m256i q = splat(kQ);
  const __m256i qinv = splat(kQInv);
  for (int i = 0; i < kK; ++i) {
    for (int n = 0; n < kN; n += 8) {
      __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
      for (int j = 0; j < kL; ++j) {
        const __m256i x = load(a[i].p[j].c.data() + n), y = load(v.p[j].c.data() + n);
        even = _mm256_add_epi64(even, _mm256_mul_epi32(x, y));
        odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32)));
      }
      const __m256i d_even = _mm256_sub_epi64(even, _mm256_mul_epi32(_mm256_mul_epi32(even, qinv), q));
      const __m256i d_odd = _mm256_sub_epi64(odd, _mm256_mul_epi32(_mm256_mul_epi32(odd, qinv), q));
      store(w.p[i].c.data() + n, _mm256_blend_epi32(_mm256_srli_epi64(d_even, 32), d_odd, 0xAA));
    }
  }
}

}  // namespace novat::mldsa65::avx2

namespace novat::mldsa65::avx512 {

// As the AVX2 kernel, sixteen coefficients at a time.
NOVAT_AVX512 void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) {
  const __m512i q = _mm512_set1_epi32(kQ);
  const __m512i qinv = _mm512_set1_epi32(kQInv);
  for (int i = 0; i < kK; ++i) {
    for (int n = 0; n < kN; n += 16) {
      __m512i even = _mm512_setzero_si512(), odd = _mm512_setzero_si512();
      for (int j = 0; j < kL; ++j) {
        const __m512i x = _mm512_loadu_si512(a[i].p[j].c.data() + n);
        const __m512i y = _mm512_loadu_si512(v.p[j].c.data() + n);
        even = _mm512_add_epi64(even, _mm512_mul_epi32(x, y));
        odd = _mm512_add_epi64(odd, _mm512_mul_epi32(_mm512_srli_epi64(x, 32), _mm512_srli_epi64(y, 32)));
      }
      const __m512i d_even = _mm512_sub_epi64(even, _mm512_mul_epi32(_mm512_mul_epi32(even, qinv), q));
      const __m512i d_odd = _mm512_sub_epi64(odd, _mm512_mul_epi32(_mm512_mul_epi32(odd, qinv), q));
      _mm512_storeu_si512(w.p[i].c.data() + n,
                          _mm512_mask_blend_epi32(0xAAAA, _mm512_srli_epi64(d_even, 32), d_odd));
    }
  }
}

}  // namespace novat::mldsa65::avx512

#else  // no AVX2 kernels on this target: the entry points exist but are never chosen

namespace novat::mldsa65::avx2 {
void poly_add(Poly& r, const Poly& a, const Poly& b) { portable::poly_add(r, a, b); }
void poly_sub(Poly& r, const Poly& a, const Poly& b) { portable::poly_sub(r, a, b); }
void poly_freeze(Poly& a) { portable::poly_freeze(a); }
void poly_center(Poly& a) { portable::poly_center(a); }
void poly_shift_left_d(Poly& a) { portable::poly_shift_left_d(a); }
std::int32_t poly_exceeds(const Poly& a, std::int32_t bound) { return portable::poly_exceeds(a, bound); }
void poly_high_bits(Poly& high, const Poly& a) { portable::poly_high_bits(high, a); }
std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound) { return portable::poly_low_bits_exceed(a, bound); }
int poly_make_hint(Poly& h, const Poly& a, const Poly& b) { return portable::poly_make_hint(h, a, b); }
void poly_use_hint(Poly& a, const Poly& h) { portable::poly_use_hint(a, h); }
void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) { portable::matrix_multiply(w, a, v); }
}  // namespace novat::mldsa65::avx2

namespace novat::mldsa65::avx512 {
void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) { portable::matrix_multiply(w, a, v); }
}  // namespace novat::mldsa65::avx512

#endif
