// Reading an input file whole: extras, function manifests, extra-hash maps,
// per-target manifests, key documents.
#pragma once

#include <string>

#include "core/error.h"

namespace novat {

// The whole content of the file at `path` (links followed). Failure carries the
// operating system's error alone, "<description> (os error <n>)"; callers add
// their own context.
[[nodiscard]] Result<std::string> read_file_bytes(const std::string& path);

}  // namespace novat
