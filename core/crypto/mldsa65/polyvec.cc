// Matrix-vector product in the NTT domain.
#include "core/crypto/mldsa65/polyvec.h"

namespace novat::mldsa65 {

void matrix_multiply(PolyVecK& w, const Matrix& a, const PolyVecL& v) {
  for (int i = 0; i < kK; ++i) {
    poly_pointwise(w.p[i], a[i].p[0], v.p[0]);
    for (int j = 1; j < kL; ++j) poly_pointwise_acc(w.p[i], a[i].p[j], v.p[j]);
  }
}

}  // namespace novat::mldsa65
