#include "core/json/quoted.h"

#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "core/json/scan.h"
#include "core/text/display.h"
#include "core/text/utf8.h"

namespace novat::json {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Piece piece = utf8::piece_at(text, i);
    if (!piece.well_formed) {
      out += utf8::kReplacement;
    } else if (piece.code_point < 0x80) {
      if (piece.code_point == 0x7F) {
        out += "\\u007f";
      } else {
        detail::append_written_char(out, static_cast<unsigned char>(piece.code_point));
      }
    } else if (display::is_display_control(piece.code_point)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(piece.code_point));
    } else {
      out.append(text.substr(i, piece.length));
    }
    i += piece.length;
  }
  out += '"';
  return out;
}

}  // namespace novat::json
