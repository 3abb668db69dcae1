/*
 * Table-driven check that kernels_notice says nothing for a plain or honoured request unless
 * verbose, warns about unknown and unavailable requests, puts the verbose line after any warning,
 * and escapes control characters and quotes in the variable's value.
 */
#include "tool/kernels_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace novat {
namespace {

using mldsa65::Kernels;
using mldsa65::KernelsRequest;
using Outcome = KernelsRequest::Outcome;

TEST(KernelsNotice, WarnsOfARequestThatCannotRunAndSaysWhatRunsWhenVerbose) {
  struct Case {
    KernelsRequest request;
    Kernels running;
    bool verbose;
    std::string text;
  };
  // Each row gives the request (outcome, raw variable value, set it resolved to), the running set,
  // the verbose flag and the exact expected text with its line feeds.
  const Case cases[] = {
      {{Outcome::kNone, "", Kernels::kAvx512}, Kernels::kAvx512, false, ""},
      {{Outcome::kHonoured, "portable", Kernels::kPortable}, Kernels::kPortable, false, ""},
      {{Outcome::kNone, "", Kernels::kAvx2}, Kernels::kAvx2, true,
       "ML-DSA-65 kernels: avx2 (the best this processor runs)\n"},
      {{Outcome::kHonoured, "portable", Kernels::kPortable}, Kernels::kPortable, true,
       "ML-DSA-65 kernels: portable (set by NOVAT_MLDSA65_KERNELS)\n"},
      {{Outcome::kUnknown, "neon", Kernels::kPortable}, Kernels::kPortable, false,
       "warning: NOVAT_MLDSA65_KERNELS=\"neon\" names no ML-DSA-65 kernel set (portable, avx2, avx512); "
       "running portable\n"},
      {{Outcome::kUnavailable, "avx512", Kernels::kAvx2}, Kernels::kAvx2, true,
       "warning: NOVAT_MLDSA65_KERNELS=\"avx512\" names a kernel set this processor cannot run; running avx2\n"
       "ML-DSA-65 kernels: avx2 (the best this processor runs)\n"},
      // The value comes from outside: it cannot drive the terminal.
      {{Outcome::kUnknown, "\x1b]0;x\x07\"", Kernels::kAvx2}, Kernels::kAvx2, false,
       "warning: NOVAT_MLDSA65_KERNELS=\"\\u001b]0;x\\u0007\\\"\" names no ML-DSA-65 kernel set "
       "(portable, avx2, avx512); running avx2\n"},
  };
  for (const Case& c : cases) {
    // Rows have no names, so the request value is printed to show which row failed.
    EXPECT_EQ(kernels_notice(c.request, c.running, c.verbose), c.text) << c.request.value;
  }
}

}  // namespace
}  // namespace novat
