// Matrix-vector product in the NTT domain: portable kernel and the choice of
// kernel set.
#include "core/crypto/mldsa65/polyvec.h"

namespace novat::mldsa65 {

// FIPS 204 Algorithm 48 (MatrixVectorNTT), one reduction per coefficient.
void portable::matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) {
  for (int i = 0; i < kK; ++i) {
    for (int n = 0; n < kN; ++n) {
      std::int64_t sum = 0;
      for (int j = 0; j < kL; ++j) sum += std::int64_t{a[i].p[j].c[n]} * v.p[j].c[n];
      w.p[i].c[n] = montgomery_reduce(sum);
    }
  }
}

void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::matrix_multiply(w, a, v);
    case Kernels::kAvx2:
      return avx2::matrix_multiply(w, a, v);
    case Kernels::kPortable:
      break;
  }
  portable::matrix_multiply(w, a, v);
}

}  // namespace novat::mldsa65
