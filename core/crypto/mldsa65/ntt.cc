// Portable NTT and inverse NTT with Cooley-Tukey / Gentleman-Sande butterflies,
// the portable NTT-domain products, and the choice between these kernels and
// the vectorised ones.
#include "core/crypto/mldsa65/ntt.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/crypto/mldsa65/ntt_tables.h"
#include "core/crypto/mldsa65/reduce.h"

namespace novat::mldsa65 {

using ntt_tables::kInvNttScale;
using ntt_tables::kZetas;

namespace portable {

void ntt(Coeffs& a) {
  unsigned m = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        std::int32_t t = montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

void inverse_ntt_to_mont(Coeffs& a) {
  // The sums double in size at each layer while the differences are reduced;
  // with inputs below 8q the sums stay below 2^31 - 2^22 for four layers, so
  // one partial reduction after the fourth layer suffices.
  unsigned m = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = -kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        std::int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = montgomery_reduce(zeta * (std::int64_t{t} - a[j + len]));
      }
    }
    if (len == 8) {
      for (auto& c : a) c = reduce32(c);
    }
  }
  for (auto& c : a) c = montgomery_reduce(std::int64_t{kInvNttScale} * c);
}

void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int i = 0; i < kN; ++i) r[i] = montgomery_reduce(std::int64_t{a[i]} * b[i]);
}

void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  for (int i = 0; i < kN; ++i) r[i] += montgomery_reduce(std::int64_t{a[i]} * b[i]);
}

}  // namespace portable

namespace {

bool cpu_supports(Kernels k) {
  switch (k) {
    case Kernels::kPortable:
      return true;
#if defined(__x86_64__) && defined(__GNUC__)
    case Kernels::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Kernels::kAvx512:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#else
    case Kernels::kAvx2:
    case Kernels::kAvx512:
      return false;
#endif
  }
  return false;
}

// The best available set, or the one NOVAT_MLDSA65_KERNELS names when it is
// available.
Kernels automatic_kernels() {
  if (const char* forced = std::getenv("NOVAT_MLDSA65_KERNELS")) {
    for (Kernels k : kAllKernels) {
      if (std::strcmp(forced, kernels_name(k)) == 0 && cpu_supports(k)) return k;
    }
  }
  if (cpu_supports(Kernels::kAvx512)) return Kernels::kAvx512;
  if (cpu_supports(Kernels::kAvx2)) return Kernels::kAvx2;
  return Kernels::kPortable;
}

std::atomic<Kernels>& active() {
  static std::atomic<Kernels> k{automatic_kernels()};
  return k;
}

}  // namespace

const char* kernels_name(Kernels k) {
  switch (k) {
    case Kernels::kPortable:
      return "portable";
    case Kernels::kAvx2:
      return "avx2";
    case Kernels::kAvx512:
      return "avx512";
  }
  return "?";
}

bool kernels_available(Kernels k) {
  static const bool available[] = {cpu_supports(Kernels::kPortable), cpu_supports(Kernels::kAvx2),
                                   cpu_supports(Kernels::kAvx512)};
  return available[static_cast<int>(k)];
}

void force_kernels(std::optional<Kernels> k) {
  active().store(k && kernels_available(*k) ? *k : automatic_kernels(), std::memory_order_relaxed);
}

Kernels active_kernels() { return active().load(std::memory_order_relaxed); }

void ntt(Coeffs& a) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::ntt(a);
    case Kernels::kAvx2:
      return avx2::ntt(a);
    case Kernels::kPortable:
      break;
  }
  portable::ntt(a);
}

void inverse_ntt_to_mont(Coeffs& a) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::inverse_ntt_to_mont(a);
    case Kernels::kAvx2:
      return avx2::inverse_ntt_to_mont(a);
    case Kernels::kPortable:
      break;
  }
  portable::inverse_ntt_to_mont(a);
}

void pointwise_montgomery(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::pointwise_montgomery(r, a, b);
    case Kernels::kAvx2:
      return avx2::pointwise_montgomery(r, a, b);
    case Kernels::kPortable:
      break;
  }
  portable::pointwise_montgomery(r, a, b);
}

void pointwise_montgomery_acc(Coeffs& r, const Coeffs& a, const Coeffs& b) {
  switch (active_kernels()) {
    case Kernels::kAvx512:
      return avx512::pointwise_montgomery_acc(r, a, b);
    case Kernels::kAvx2:
      return avx2::pointwise_montgomery_acc(r, a, b);
    case Kernels::kPortable:
      break;
  }
  portable::pointwise_montgomery_acc(r, a, b);
}

}  // namespace novat::mldsa65
