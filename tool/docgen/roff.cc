#include "tool/docgen/roff.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace novat::docgen {

std::string roff_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (static_cast<unsigned char>(c) >= 0x80) {
      const utf8::Piece piece = utf8::piece_at(text, i);
      const std::uint32_t code = piece.well_formed ? piece.code_point : 0xFFFD;
      out += fmt::format("\\[u{:04X}]", code);
      i += piece.length;
      continue;
    }
    switch (c) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\'': out += "\\(aq"; break;
      case '"': out += "\\(dq"; break;
      case '`': out += "\\(ga"; break;
      case '^': out += "\\(ha"; break;
      case '~': out += "\\(ti"; break;
      default: out += c;
    }
    ++i;
  }
  return out;
}

std::string roff_bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }

std::string roff_italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

}  // namespace novat::docgen
