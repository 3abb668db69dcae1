// The one display policy: how text that the tool did not write itself (paths,
// names and values read from files, the answers of a server) is shown in a
// message. Such text may hold anything, and a message must not pass on what a
// terminal acts on instead of showing it: an escape sequence can recolour or
// rewrite the screen, a line break can forge a line of the tool's own, and a
// bidirectional control can reorder what the user reads.
//
// Callers say what a text is; this file decides how it is escaped. Every kind
// escapes the same characters (is_display_control()), each in the spelling
// its kind has always used, and every kind shows ill-formed UTF-8 so that no
// stray byte reaches the terminal either.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace novat::display {

// Whether `c` may not reach a terminal raw: the C0 controls U+0000..U+001F,
// DEL U+007F, the C1 controls U+0080..U+009F, and the bidirectional controls
// U+200E, U+200F, U+202A..U+202E and U+2066..U+2069.
[[nodiscard]] constexpr bool is_display_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// A path as given on the command line or found in a walk: each maximal
// ill-formed subpart becomes one U+FFFD, each control is written "\u00xx"
// (bidirectional ones "\u20xx"); everything else, backslashes included, is
// shown as it is. Cannot fail.
[[nodiscard]] std::string path(std::string_view path);

// A name or value from outside (a target name, a hash text, a header, a
// server's message): shown as path() shows a path, on one line.
[[nodiscard]] std::string value(std::string_view text);

// A name that must never look like another one, for messages that name two
// entries that read alike: well-formed UTF-8 is kept, except that a backslash
// is doubled and each control is written "\u00xx" ("\u20xx"); each byte of an
// ill-formed subpart is written "\xhh". Cannot fail.
[[nodiscard]] std::string exact_name(std::string_view bytes);

// A text from a remote peer that may span lines, such as the body of an
// answer: each line is shown as value() shows it, and every line after the
// first starts with kPeerLineMark, so none of them can pass for a line of the
// tool's own.
[[nodiscard]] std::string peer_lines(std::string_view text);
inline constexpr std::string_view kPeerLineMark = "  | ";

// A list of names, bracketed: each in double quotes, separated by ", ", with
// a backslash before a quotation mark or backslash and the controls written
// "\0", "\t", "\n", "\r" or "\u{xx}". Ill-formed UTF-8 shows as U+FFFD.
[[nodiscard]] std::string list(std::span<const std::string> items);

}  // namespace novat::display
