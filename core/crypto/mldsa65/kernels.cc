// The choice of kernel set: what the processor supports, the environment
// override, and the set in use.
#include "core/crypto/mldsa65/kernels.h"

#include <atomic>
#include <cstdlib>

namespace novat::mldsa65 {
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

Kernels best_kernels() {
  if (cpu_supports(Kernels::kAvx512)) return Kernels::kAvx512;
  if (cpu_supports(Kernels::kAvx2)) return Kernels::kAvx2;
  return Kernels::kPortable;
}

// The set NOVAT_MLDSA65_KERNELS leads to (the best available set when it asks
// for nothing that can run here).
Kernels automatic_kernels() { return kernels_request().running; }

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

KernelsRequest read_kernels_request(const char* value) {
  KernelsRequest request{.value = value != nullptr ? value : "", .running = best_kernels()};
  if (request.value.empty()) return request;
  request.outcome = KernelsRequest::Outcome::kUnknown;
  for (Kernels k : kAllKernels) {
    if (request.value != kernels_name(k)) continue;
    if (!cpu_supports(k)) {
      request.outcome = KernelsRequest::Outcome::kUnavailable;
    } else {
      request.outcome = KernelsRequest::Outcome::kHonoured;
      request.running = k;
    }
  }
  return request;
}

const KernelsRequest& kernels_request() {
  static const KernelsRequest request = read_kernels_request(std::getenv("NOVAT_MLDSA65_KERNELS"));
  return request;
}

void force_kernels(std::optional<Kernels> k) {
  active().store(k && kernels_available(*k) ? *k : automatic_kernels(), std::memory_order_relaxed);
}

Kernels active_kernels() { return active().load(std::memory_order_relaxed); }

}  // namespace novat::mldsa65
