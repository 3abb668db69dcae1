// Fuzzes the function-manifest reader with arbitrary bytes. It may refuse the
// input, always with a positioned message, but must not crash; an accepted
// manifest has only keys that are unique and ordered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tool/function_level_extras.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto manifest = novat::read_function_manifest(bytes);
  if (!manifest) {
    check(manifest.error().message().find(" at line ") != std::string::npos);
    return 0;
  }
  const std::string* previous = nullptr;
  for (const auto& [key, entry] : manifest->functions) {
    if (previous != nullptr) check(*previous < key);
    previous = &key;
  }
  return 0;
}
