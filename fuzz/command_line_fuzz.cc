// Fuzzes the command-line interpreter over arbitrary argument vectors: the
// input is split at NUL bytes into arguments. Every vector gives either a
// command record or something to print with status 0 or 2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool/cli/command_line.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= bytes.size() && args.size() < 64) {
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) {
      if (start < bytes.size()) args.emplace_back(bytes.substr(start));
      break;
    }
    args.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  auto outcome = novat::cli::interpret_command_line(args);
  if (const auto* request = std::get_if<novat::cli::ExitRequest>(&outcome)) {
    check(request->status == 0 || request->status == 2);
    check(!request->text.empty());
  }
  return 0;
}
