#include "tool/verify/verify_display.h"

#include <fmt/format.h>

#include "core/json/writer.h"

namespace novat {

std::string quoted(std::string_view text) {
  std::string out;
  json::write_json_string(out, text);
  return out;
}

}  // namespace novat
