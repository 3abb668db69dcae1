// Fuzzes the function-manifest reader with arbitrary bytes. It may refuse the
// input, always with a positioned message, but must not crash; an accepted
// manifest gives extras in sorted compact form, its keys unique and ordered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tool/sign/function_level_extras.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  auto manifest = novat::read_function_manifest(bytes);
  if (!manifest) {
    check(manifest.error().message().find(" at line ") != std::string::npos);
    return 0;
  }
  // The extras are a sorted compact text: it reads back, and writing what
  // was read gives the very same bytes (keys unique and ordered).
  const std::string_view text = manifest->extras.text();
  auto value = novat::json::parse(text);
  check(value.has_value());
  check(novat::json::sorted_compact_json(*value) == text);
  const novat::json::Value* functions = value->find("functions");
  check(functions != nullptr && functions->is_object());
  check(functions->as_object().size() == manifest->function_count);
  return 0;
}
