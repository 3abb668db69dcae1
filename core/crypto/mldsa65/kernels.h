// Which kernel set the ML-DSA-65 arithmetic runs on. Three sets compute
// bit-identical results: portable C++, AVX2, and AVX-512 (which adds eight-way
// Keccak sampling, the wider NTT layers and products to the AVX2 kernels). The
// best set the processor supports is used unless another was forced
// (force_kernels, or NOVAT_MLDSA65_KERNELS=portable|avx2|avx512 in the
// environment at the first use).
//
// Code that only needs to know whether vector kernels are on asks
// vector_kernels_on() (or is_vector of a set it holds); code with a kernel per
// set switches on active_kernels().
#pragma once

#include <optional>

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
// Whether `k` is a vector set (AVX2 or AVX-512): both share the AVX2
// coefficient kernels, mask unpacking and four-way sampling.
constexpr bool is_vector(Kernels k) { return k != Kernels::kPortable; }
// Whether the set in use is a vector one.
inline bool vector_kernels_on() { return is_vector(active_kernels()); }

}  // namespace novat::mldsa65
