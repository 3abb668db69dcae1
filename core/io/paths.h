// Paths as the operating system takes them: byte strings with "/" between
// their components. Joining and splitting here are lexical: nothing is looked
// up, and "." and ".." are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace novat::io {

// `base` joined with `name`: an absolute `name` replaces `base`, an empty
// `base` gives `name` alone, and a "/" is put between them only when `base`
// does not already end in one.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view name);

// A path cut at its last "/": the directory part ("" for a bare name, "/" for
// a name in the root) and the name after it. Views into `path`.
struct PathParts {
  std::string_view dir;
  std::string_view name;
};
[[nodiscard]] PathParts split_path(std::string_view path);

// The directory that holds `path`'s last component: its directory part, or
// "." for a bare name.
[[nodiscard]] std::string directory_of(std::string_view path);

}  // namespace novat::io
