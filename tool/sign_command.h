// `sign`: builds and signs one build manifest and writes it to a file or to
// standard output.
#pragma once

#include "core/error.h"
#include "tool/cli/cli.h"

namespace novat {

[[nodiscard]] Status run_sign(const cli::Sign& sign);

}  // namespace novat
