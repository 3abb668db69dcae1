// Vectors of polynomials of length l and k and the k x l matrix A, with the
// operations the key generation, signing and verification use on them.
#pragma once

#include <array>

#include "core/crypto/mldsa65/poly.h"

namespace novat::mldsa65 {

template <int Len>
struct PolyVec {
  std::array<Poly, Len> p{};
  static constexpr int kLen = Len;
};

using PolyVecL = PolyVec<kL>;
using PolyVecK = PolyVec<kK>;
// Row-major: a[i].p[j] is A[i][j], in the NTT domain.
using Matrix = std::array<PolyVecL, kK>;

// FIPS 204 Algorithm 41 (NTT) on each entry.
template <int Len>
void polyvec_ntt(PolyVec<Len>& v) {
  for (auto& x : v.p) poly_ntt(x);
}

// FIPS 204 Algorithm 42 (NTT^-1) on each entry.
template <int Len>
void polyvec_inverse_ntt(PolyVec<Len>& v) {
  for (auto& x : v.p) poly_inverse_ntt(x);
}

template <int Len>
void polyvec_add(PolyVec<Len>& r, const PolyVec<Len>& a, const PolyVec<Len>& b) {
  for (int i = 0; i < Len; ++i) poly_add(r.p[i], a.p[i], b.p[i]);
}

template <int Len>
void polyvec_sub(PolyVec<Len>& r, const PolyVec<Len>& a, const PolyVec<Len>& b) {
  for (int i = 0; i < Len; ++i) poly_sub(r.p[i], a.p[i], b.p[i]);
}

template <int Len>
void polyvec_freeze(PolyVec<Len>& v) {
  for (auto& x : v.p) poly_freeze(x);
}

template <int Len>
void polyvec_center(PolyVec<Len>& v) {
  for (auto& x : v.p) poly_center(x);
}

// FIPS 204 Algorithm 47 (ScalarVectorNTT): r_i = c * v_i (NTT domain, with the 2^-32 factor of poly_pointwise).
template <int Len>
void polyvec_scale(PolyVec<Len>& r, const Poly& c, const PolyVec<Len>& v) {
  for (int i = 0; i < Len; ++i) poly_pointwise(r.p[i], c, v.p[i]);
}

template <int Len>
std::int32_t polyvec_exceeds(const PolyVec<Len>& v, std::int32_t bound) {
  std::int32_t over = 0;
  for (const auto& x : v.p) over |= poly_exceeds(x, bound);
  return over;
}

// FIPS 204 Algorithm 48 (MatrixVectorNTT): w = A * v in the NTT domain with
// the 2^-32 factor: each coefficient of a row
// is the sum of its l products, taken in 64 bits and reduced once, |w_i| < q.
// Needs l * |a_ij * v_j| <= 2^31 q coefficient by coefficient (A in [0, q) and
// |v| < 9q is well within). Runs on the active kernel set.
void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v);

namespace portable {
void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v);
}  // namespace portable
namespace avx2 {
void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v);
}  // namespace avx2
namespace avx512 {
void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v);
}  // namespace avx512

}  // namespace novat::mldsa65
