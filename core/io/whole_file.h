// Reading an input file whole: extras, function manifests, extra-hash maps,
// per-target manifests, key documents.
#pragma once

#include <string>

#include "core/error.h"

namespace novat {

// The whole content of the file at `path` (links followed), at most
// io::kMaxInputFileBytes (1 GiB). Failure carries the operating system's error
// alone, "<description> (os error <n>)", or the bound's "file is larger than
// 1 GiB (1073741824 bytes), the most read from one input file"; callers add
// their own context, naming the file.
[[nodiscard]] Result<std::string> read_file_bytes(const std::string& path);

}  // namespace novat
