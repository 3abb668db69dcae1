#include "core/text/path_text.h"

#include <cstddef>
#include <cstdint>

#include "core/text/utf8.h"

namespace novat {

std::string path_text(std::string_view path) { return utf8::lossy(path); }

std::string escaped_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  auto hex_escape = [&out](std::string_view prefix, std::uint32_t value) {
    out.append(prefix);
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const utf8::Piece piece = utf8::piece_at(bytes, i);
    if (!piece.well_formed) {
      for (std::size_t k = 0; k < piece.length; ++k) hex_escape("\\x", static_cast<std::uint8_t>(bytes[i + k]));
    } else if (piece.code_point == '\\') {
      out.append("\\\\");
    } else if (piece.code_point < 0x20 || (piece.code_point >= 0x7F && piece.code_point <= 0x9F)) {
      hex_escape("\\u00", piece.code_point);
    } else {
      out.append(bytes.substr(i, piece.length));
    }
    i += piece.length;
  }
  return out;
}

}  // namespace novat
