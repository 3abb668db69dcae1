#include "core/path_text.h"

#include <cstddef>
#include <cstdint>

namespace novat {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The range allowed for the second byte of a sequence that starts with
// `lead`, and the sequence's total length; length 0 for a byte that cannot
// start a sequence (Unicode Table 3-7, well-formed UTF-8 byte sequences).
struct LeadInfo {
  std::size_t length;
  std::uint8_t lo;
  std::uint8_t hi;
};

LeadInfo lead_info(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// The length of the well-formed sequence at `i`, or 0 when the bytes there
// are ill-formed; `good` receives the length of the maximal ill-formed prefix.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& good) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const LeadInfo info = lead_info(byte(i));
  good = 1;
  if (info.length <= 1) return info.length;
  // Count how many bytes after the lead continue the sequence correctly.
  while (good < info.length && i + good < s.size()) {
    const std::uint8_t b = byte(i + good);
    const bool ok = good == 1 ? (b >= info.lo && b <= info.hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++good;
  }
  return good == info.length ? good : 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t good = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = sequence_at(bytes, i, good);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string path_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t good = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t len = sequence_at(path, i, good);
    if (len != 0) {
      out.append(path.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);  // one per maximal ill-formed subpart
      i += good;
    }
  }
  return out;
}

std::string escaped_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  auto hex_escape = [&out](std::string_view prefix, std::uint32_t value) {
    out.append(prefix);
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
  };
  std::size_t good = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = sequence_at(bytes, i, good);
    if (len == 0) {
      for (std::size_t k = 0; k < good; ++k) hex_escape("\\x", static_cast<std::uint8_t>(bytes[i + k]));
      i += good;
      continue;
    }
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const auto second = len == 2 ? static_cast<std::uint8_t>(bytes[i + 1]) : 0;
    if (lead == '\\') {
      out.append("\\\\");
    } else if (lead < 0x20 || lead == 0x7F) {
      hex_escape("\\u00", lead);
    } else if (lead == 0xC2 && second <= 0x9F) {  // U+0080..U+009F
      hex_escape("\\u00", second);
    } else {
      out.append(bytes.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace novat
