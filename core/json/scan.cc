#include "core/json/scan.h"

#include <algorithm>

#include <fmt/format.h>

namespace novat::json::detail {

Error error_at_offset(std::string_view text, std::size_t offset, std::string_view message) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error(fmt::format("{} at line {} column {}", message, line, offset - line_start + 1));
}

}  // namespace novat::json::detail
