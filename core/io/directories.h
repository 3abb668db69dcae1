// Creating a directory together with its missing parents.
#pragma once

#include <string>

#include "core/error.h"

namespace novat::io {

// Creates `path` and every missing parent, each new directory with `mode`
// less the write bits of group and others (the umask narrows it further). An empty path means the current directory and
// creates nothing; an existing directory (or a symbolic link to one) is
// accepted. Failure: the operating system's error alone, for example
// "File exists (os error 17)" when a file stands at `path`.
[[nodiscard]] Status create_directories(const std::string& path, unsigned mode);

}  // namespace novat::io
