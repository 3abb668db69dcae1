// Which kernel set the ML-DSA-65 arithmetic runs on. Three sets compute
// bit-identical results: portable C++, AVX2, and AVX-512 (which adds eight-way
// Keccak sampling, the wider NTT layers and products to the AVX2 kernels).
// Only the portable set exists off x86_64. The best set the processor supports
// is used unless another was forced (force_kernels, or
// NOVAT_MLDSA65_KERNELS=portable|avx2|avx512 in the environment at the first
// use). A request that cannot be honoured falls back to the best set; the
// module prints nothing itself, kernels_request() tells the caller what was
// asked and what became of it.
//
// Code that only needs to know whether vector kernels are on asks
// vector_kernels_on() (or is_vector of a set it holds); code with a kernel per
// set switches on active_kernels().
#pragma once

#include <optional>
#include <string>

namespace novat::mldsa65 {

enum class Kernels { kPortable, kAvx2, kAvx512 };
inline constexpr Kernels kAllKernels[] = {Kernels::kPortable, Kernels::kAvx2, Kernels::kAvx512};

// "portable", "avx2" or "avx512".
const char* kernels_name(Kernels k);
// Whether this processor can run the kernel set.
bool kernels_available(Kernels k);
// Forces an available kernel set, or returns to the automatic choice
// (std::nullopt). For tests and benchmarks that run every path; not
// thread-safe with concurrent ML-DSA operations.
void force_kernels(std::optional<Kernels> k);
// The kernel set in use.
Kernels active_kernels();
// What NOVAT_MLDSA65_KERNELS asked for, and what became of it.
struct KernelsRequest {
  enum class Outcome {
    kNone,         // unset or empty: the best available set runs
    kHonoured,     // names an available set, which runs
    kUnknown,      // names no kernel set
    kUnavailable,  // names a set this processor cannot run
  };
  Outcome outcome = Outcome::kNone;
  std::string value;  // the variable's value as found, unchecked text
  Kernels running = Kernels::kPortable;  // the set the request leads to
};
// How a value of NOVAT_MLDSA65_KERNELS (nullptr when unset) is taken on this
// processor.
KernelsRequest read_kernels_request(const char* value);
// The request as read from the environment at the first use; a set forced
// later does not change it.
const KernelsRequest& kernels_request();

// Whether `k` is a vector set (AVX2 or AVX-512): both share the AVX2
// coefficient kernels, mask unpacking and four-way sampling.
constexpr bool is_vector(Kernels k) { return k != Kernels::kPortable; }
// Whether the set in use is a vector one.
inline bool vector_kernels_on() { return is_vector(active_kernels()); }

}  // namespace novat::mldsa65
