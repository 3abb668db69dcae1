// Portable coefficient-wise kernels, and the AVX2 ones when vector kernels are
// on (both vector sets share them).
#include "core/crypto/mldsa65/poly.h"

#include "core/crypto/mldsa65/rounding.h"

namespace novat::mldsa65 {

namespace portable {

void poly_add(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] + b.c[i];
}

void poly_sub(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] - b.c[i];
}

void poly_freeze(Poly& a) {
  for (auto& x : a.c) x = freeze(x);
}

void poly_center(Poly& a) {
  for (auto& x : a.c) x = centered(x);
}

void poly_shift_left_d(Poly& a) {
  for (auto& x : a.c) x <<= kD;
}

std::int32_t poly_exceeds(const Poly& a, std::int32_t bound) {
  std::int32_t over = 0;
  for (auto x : a.c) over |= (bound - 1 - abs_ct(x)) >> 31;
  return over & 1;
}

void poly_high_bits(Poly& high, const Poly& a) {
  for (int i = 0; i < kN; ++i) high.c[i] = high_bits(a.c[i]);
}

std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound) {
  std::int32_t over = 0;
  for (auto x : a.c) over |= (bound - 1 - abs_ct(low_bits(x))) >> 31;
  return over & 1;
}

int poly_make_hint(Poly& h, const Poly& a, const Poly& b) {
  int ones = 0;
  for (int i = 0; i < kN; ++i) {
    h.c[i] = make_hint(freeze(a.c[i] + b.c[i]), a.c[i]);
    ones += h.c[i];
  }
  return ones;
}

void poly_use_hint(Poly& a, const Poly& h) {
  for (int i = 0; i < kN; ++i) a.c[i] = use_hint(h.c[i], a.c[i]);
}

}  // namespace portable

void poly_add(Poly& r, const Poly& a, const Poly& b) {
  vector_kernels_on() ? avx2::poly_add(r, a, b) : portable::poly_add(r, a, b);
}
void poly_sub(Poly& r, const Poly& a, const Poly& b) {
  vector_kernels_on() ? avx2::poly_sub(r, a, b) : portable::poly_sub(r, a, b);
}
void poly_freeze(Poly& a) { vector_kernels_on() ? avx2::poly_freeze(a) : portable::poly_freeze(a); }
void poly_center(Poly& a) { vector_kernels_on() ? avx2::poly_center(a) : portable::poly_center(a); }
void poly_shift_left_d(Poly& a) { vector_kernels_on() ? avx2::poly_shift_left_d(a) : portable::poly_shift_left_d(a); }
std::int32_t poly_exceeds(const Poly& a, std::int32_t bound) {
  return vector_kernels_on() ? avx2::poly_exceeds(a, bound) : portable::poly_exceeds(a, bound);
}
void poly_high_bits(Poly& high, const Poly& a) {
  vector_kernels_on() ? avx2::poly_high_bits(high, a) : portable::poly_high_bits(high, a);
}
std::int32_t poly_low_bits_exceed(const Poly& a, std::int32_t bound) {
  return vector_kernels_on() ? avx2::poly_low_bits_exceed(a, bound) : portable::poly_low_bits_exceed(a, bound);
}
int poly_make_hint(Poly& h, const Poly& a, const Poly& b) {
  return vector_kernels_on() ? avx2::poly_make_hint(h, a, b) : portable::poly_make_hint(h, a, b);
}
void poly_use_hint(Poly& a, const Poly& h) { vector_kernels_on() ? avx2::poly_use_hint(a, h) : portable::poly_use_hint(a, h); }

}  // namespace novat::mldsa65
