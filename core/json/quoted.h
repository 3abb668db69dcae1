// A text from outside as a message quotes it: a JSON string literal, so that
// its bounds are visible, that also holds back what the display policy
// (core/text/display.h) keeps from a terminal.
#pragma once

#include <string>
#include <string_view>

namespace novat::json {

// `text` in double quotes with the escapes the JSON writer uses (quotation
// mark, backslash, U+0000..U+001F), and in addition each other display
// control (DEL, C1, bidirectional) written "\u00xx" or "\u20xx", which JSON
// reads back as the same character; each maximal ill-formed subpart becomes
// one U+FFFD. For free texts such as key ids and algorithm labels. Cannot fail.
[[nodiscard]] std::string quoted(std::string_view text);

}  // namespace novat::json
