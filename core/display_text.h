// Texts from outside the tool (file contents, names, answers of a server) as
// they are shown on a terminal: a text may hold any character, control
// characters included, and a message must not pass those on, where an escape
// sequence could rewrite what the user sees.
#pragma once

#include <string>
#include <string_view>

namespace novat {

// `text` with each control character (U+0000..U+001F and U+007F) written as
// "\u00xx"; everything else unchanged. For texts that are normally plain,
// such as hash texts and names.
[[nodiscard]] std::string printable(std::string_view text);

// `text` as a JSON string literal, in double quotes with the JSON escapes
// (control characters among them). For free texts such as key ids and
// algorithm labels, so that their bounds are visible.
[[nodiscard]] std::string quoted(std::string_view text);

// As printable(), but line feeds stay line feeds: for multi-line texts such
// as the body of an answer. A carriage return is still escaped.
[[nodiscard]] std::string printable_lines(std::string_view text);

}  // namespace novat
