// The lexical pieces shared by the reader, the syntax-only check and the
// writers: character classes, word-at-a-time scanning of string contents
// (long runs of bytes that need no attention are skipped) and the escape of
// one character. UTF-8 sequences are read by core/text/utf8.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"

namespace novat::json::detail {

// `message` and where in `text` byte `offset` stands: " at line L column C",
// both counted from 1, columns in bytes; an offset past the end counts as the end.
Error error_at_offset(std::string_view text, std::size_t offset, std::string_view message);

// The report for a raw control character inside a string, from the reader and
// the syntax-only check alike.
inline constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";

inline bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Non-zero when some byte of `w` is zero.
inline std::uint64_t has_zero_byte(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Length of the leading run of `s` holding no quotation mark, no backslash,
// no byte below 0x20 and, when `stop_at_non_ascii`, no byte of 0x80 or above.
inline std::size_t plain_run(const char* s, std::size_t n, bool stop_at_non_ascii) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    std::uint64_t special = has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) |
                            ((w - kOnes * 0x20) & ~w & kHighs);
    if (stop_at_non_ascii) special |= w & kHighs;
    if (special != 0) break;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_at_non_ascii && c >= 0x80)) break;
  }
  return i;
}

// Appends the character `c` as the string writers write it: escaped when it
// is a quotation mark, a backslash or a control character, as itself
// otherwise.
inline void append_written_char(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      if (c < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, sizeof esc);
      } else {
        out.push_back(static_cast<char>(c));
      }
  }
}

}  // namespace novat::json::detail
