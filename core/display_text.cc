#include "core/display_text.h"

#include <fmt/format.h>

#include "core/json/writer.h"

namespace novat {
namespace {

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte == 0x7f) && !(keep_line_feeds && byte == '\n')) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escape_controls(text, false); }

std::string quoted(std::string_view text) {
  std::string out;
  json::write_json_string(out, text);
  return out;
}

std::string printable_lines(std::string_view text) { return escape_controls(text, true); }

}  // namespace novat
