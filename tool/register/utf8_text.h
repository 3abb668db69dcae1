// Cutting a UTF-8 text to a byte budget without splitting a character, for
// the shortened build hash in the progress and summary lines of `register`.
#pragma once

#include <cstddef>
#include <string_view>

namespace novat::registry {

// The longest prefix of `text` that has at most `max_bytes` bytes and does not
// end inside a character: a cut that would fall within a multi-byte sequence
// moves back to that sequence's first byte. `text` is taken to be valid UTF-8;
// for other input the result is still a prefix and the call never fails.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace novat::registry
