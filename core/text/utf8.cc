#include "core/text/utf8.h"

namespace novat::utf8 {

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Piece piece = piece_at(bytes, i);
    if (!piece.well_formed) return false;
    i += piece.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Piece piece = piece_at(bytes, i);
    if (piece.well_formed) {
      out.append(bytes.substr(i, piece.length));
    } else {
      out.append(kReplacement);
    }
    i += piece.length;
  }
  return out;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the first byte of the
  // character the cut falls into; a cut before a lead byte or ASCII stays.
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void append(std::string& out, char32_t code_point) {
  const auto unit = [&out](std::uint32_t bits) { out.push_back(static_cast<char>(bits)); };
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    unit(cp);
  } else if (cp < 0x800) {
    unit(0xC0 | (cp >> 6));
    unit(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    unit(0xE0 | (cp >> 12));
    unit(0x80 | ((cp >> 6) & 0x3F));
    unit(0x80 | (cp & 0x3F));
  } else {
    unit(0xF0 | (cp >> 18));
    unit(0x80 | ((cp >> 12) & 0x3F));
    unit(0x80 | ((cp >> 6) & 0x3F));
    unit(0x80 | (cp & 0x3F));
  }
}

}  // namespace novat::utf8
