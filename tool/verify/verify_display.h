// How `verify` shows texts taken from the files it checks (hashes, key ids,
// algorithm labels) inside its messages: a file may hold any Unicode text,
// control characters included, and a report must not pass those on to the
// terminal.
#pragma once

#include <string>
#include <string_view>

#include "core/display_text.h"  // printable()

namespace novat {

// `text` as a JSON string literal, in double quotes with the JSON escapes. For
// free texts such as key ids, so that their bounds are visible.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace novat
