/*
 * Turns a kernel-set request and the set actually running into the text printed on standard error.
 * A warning line is written only for an unknown or unavailable request, and the verbose line comes
 * after it, so both can appear together.
 */
#include "tool/kernels_notice.h"

#include <fmt/format.h>

#include "core/json/quoted.h"

namespace novat {

using mldsa65::Kernels;
using Outcome = mldsa65::KernelsRequest::Outcome;

std::string kernels_notice(const mldsa65::KernelsRequest& request, Kernels running, bool verbose) {
  std::string out;
  // Quoting escapes control characters, so an environment value cannot send terminal sequences.
  const std::string value = json::quoted(request.value);
  switch (request.outcome) {
    case Outcome::kUnknown: {
      std::string known;
      // Builds the list in kAllKernels order, for example "portable, avx2, avx512".
      for (Kernels k : mldsa65::kAllKernels) known += fmt::format("{}{}", known.empty() ? "" : ", ", mldsa65::kernels_name(k));
      out += fmt::format("warning: NOVAT_MLDSA65_KERNELS={} names no ML-DSA-65 kernel set ({}); running {}\n", value,
                         known, mldsa65::kernels_name(running));
      break;
    }
    case Outcome::kUnavailable:
      out += fmt::format("warning: NOVAT_MLDSA65_KERNELS={} names a kernel set this processor cannot run; running {}\n",
                         value, mldsa65::kernels_name(running));
      break;
    case Outcome::kNone:
    case Outcome::kHonoured:
      break;
  }
  if (verbose) {
    // Says "set by" only when the request was honoured and resolved to the running set; kNone, or
    // a mismatch, reads as the processor's best.
    const bool chosen = request.outcome == Outcome::kHonoured && request.running == running;
    out += fmt::format("ML-DSA-65 kernels: {} ({})\n", mldsa65::kernels_name(running),
                       chosen ? "set by NOVAT_MLDSA65_KERNELS" : "the best this processor runs");
  }
  return out;
}

}  // namespace novat
