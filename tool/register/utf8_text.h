// Small UTF-8 helpers for the texts `register` prints: turning raw bytes
// (paths, answer bodies, environment values) into display text, and cutting a
// text to a byte budget without splitting a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace novat::registry {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the Unicode "substitution of maximal
// subparts" practice). Well-formed input comes back unchanged.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// The longest prefix of `text` that has at most `max_bytes` bytes and does not
// end inside a character: a cut that would fall within a multi-byte sequence
// moves back to that sequence's first byte. `text` is taken to be valid UTF-8;
// for other input the result is still a prefix and the call never fails.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace novat::registry
