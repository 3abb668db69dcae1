#include "tool/register/utf8_text.h"

#include <cstdint>

namespace novat::registry {

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the first byte of the
  // character the cut falls into; a cut before a lead byte or ASCII stays.
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace novat::registry
