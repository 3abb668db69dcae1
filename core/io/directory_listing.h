// Listing the names in a directory, bounded: a directory may hold any number
// of entries, and a caller that keeps their names keeps only as many as it
// can use.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace novat::io {

// Names from a directory listing.
struct DirectoryNames {
  std::vector<std::string> names;  // sorted in byte order
  bool more = false;               // the directory held more names to keep than were kept
};

// The names of the directory open as `dir` that `keep` accepts, "." and ".."
// never among them. Stops as soon as more than `most` are accepted (and says
// so in `more`), so that a huge directory costs no more than `most` names.
// `dir` stays open (the listing reads through a duplicate of it, from the
// start of the directory). Failure: the operating system's error alone.
[[nodiscard]] Result<DirectoryNames> directory_names(int dir, const std::function<bool(std::string_view)>& keep,
                                                     std::size_t most);

}  // namespace novat::io
