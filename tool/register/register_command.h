// `register`: plans a release registration from per-target signed manifests and
// posts it to the registry (or previews it with --dry-run).
#pragma once

#include <vector>

#include "core/error.h"
#include "tool/cli/cli.h"

namespace novat {

[[nodiscard]] Status run_register(const cli::Register& args, const std::vector<cli::TargetPair>& targets);

}  // namespace novat
