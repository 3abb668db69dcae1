// What the entry says on standard error about the ML-DSA-65 kernel set: a
// warning when NOVAT_MLDSA65_KERNELS asks for a set that cannot run here (and
// which set runs instead), and with --verbose the set that runs. The kernel
// module only reports the choice; this is where it becomes text.
#pragma once

#include <string>

#include "core/crypto/mldsa65/kernels.h"

namespace novat {

// The lines for `request` (as kernels_request() gives it) when `running` is
// the set in use, each ending in a line feed; "" when there is nothing to say.
// The variable's value is shown quoted, its control characters escaped.
//   warning: NOVAT_MLDSA65_KERNELS="x" names no ML-DSA-65 kernel set (portable, avx2, avx512); running avx2
//   warning: NOVAT_MLDSA65_KERNELS="avx512" names a kernel set this processor cannot run; running portable
//   ML-DSA-65 kernels: avx2 (the best this processor runs)      (verbose only)
//   ML-DSA-65 kernels: portable (set by NOVAT_MLDSA65_KERNELS)  (verbose only)
[[nodiscard]] std::string kernels_notice(const mldsa65::KernelsRequest& request, mldsa65::Kernels running,
                                         bool verbose);

}  // namespace novat
