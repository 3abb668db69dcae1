// Function-level mode of `sign`: ingests a function manifest written by
// novat-manifest-tool and packs its function table into the manifest's extras.
#pragma once

#include <string>

#include "core/error.h"
#include "tool/file_tree_extras.h"

namespace novat {

// Returns the function manifest's binary_hash and the FunctionLevelExtras object.
// Writes one progress line on standard error.
[[nodiscard]] Result<HashSourceOutcome> build_function_level_extras(const std::string& manifest_from);

}  // namespace novat
