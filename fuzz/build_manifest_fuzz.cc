// Fuzzes the build-manifest reader with arbitrary bytes. A manifest it accepts
// is written back in the tool's own layout; that text must read back to the
// same record and be a fixed point of read-then-write.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  auto manifest = novat::read_build_manifest(bytes);
  if (!manifest) {
    check(manifest.error().message().find(" at line ") != std::string::npos);
    return 0;
  }
  const std::string written = novat::write_signed_manifest(*manifest);
  auto again = novat::read_build_manifest(written);
  check(again.has_value());
  check(novat::write_signed_manifest(*again) == written);
  return 0;
}
