// Word-at-a-time scanning of string contents, shared by the reader and the
// writers: both skip long runs of bytes that need no attention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace novat::json::detail {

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

}  // namespace novat::json::detail
