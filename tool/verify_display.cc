/*
 * Renders text for display, either escaping control bytes in place or writing the whole text as a
 * quoted JSON string.
 */
#include "tool/verify_display.h"

#include <fmt/format.h>

#include "core/json/writer.h"

namespace novat {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::write_json_string(out, text);
  return out;
}

}  // namespace novat
