/*
 * Formats a failed command's error and its cause chain for standard error, realigning multi-line
 * causes.
 */
#include "tool/error_report.h"

#include <fmt/format.h>

namespace novat {
namespace {

// `text` with every line after the first indented by `indent` spaces.
std::string indent_continuation(std::string_view text, std::size_t indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string out = fmt::format("Error: {}\n", error.message());
  const std::vector<std::string> chain = error.chain();
  if (chain.size() < 2) return out;
  out += "\nCaused by:\n";
  if (chain.size() == 2) {
    out += fmt::format("    {}\n", indent_continuation(chain[1], 4));
    return out;
  }
  // Causes start at entry 1; {:>5} right-aligns the index ("    0: ", "   10: "), so the text
  // starts after seven columns, the continuation indent.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    out += fmt::format("{:>5}: {}\n", i - 1, indent_continuation(chain[i], 7));
  }
  return out;
}

}  // namespace novat
