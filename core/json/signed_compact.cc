#include "core/json/signed_compact.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "core/json/scan.h"

namespace novat::json {

bool may_hold_rounded_integer(std::string_view text) {
  constexpr std::string_view kMark = "e+";
  for (std::size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    std::size_t i = at + kMark.size();
    int exponent = 0;
    while (i < text.size() && detail::is_digit(text[i]) && exponent < 1000) {
      exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exponent >= 18) return true;
  }
  return false;
}

Result<bool> read_signed_compact(Reader& r, std::string& out) {
  const std::size_t start = out.size();
  std::vector<std::size_t> unsorted;
  if (Status st = r.read_compact(out, &unsorted); !st) return fail(std::move(st.error()));
  if (!unsorted.empty()) return false;
  return !may_hold_rounded_integer(std::string_view(out).substr(start));
}

}  // namespace novat::json
