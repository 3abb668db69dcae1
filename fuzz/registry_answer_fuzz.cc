// Fuzzes what the registry client reads from an answer body: the response
// parser, and the judgement of that body under a few status codes with a token
// that must never come back in the judged text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tool/register/registry_client.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kToken = "tok-ABCDEFGH";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)novat::registry::parse_registry_response(bytes);
  for (long status : std::array<long, 5>{200, 201, 400, 409, 500}) {
    auto judged = novat::registry::judge_answer("POST /v1/builds", status, bytes, kToken);
    const std::string& text = judged ? *judged : judged.error().message();
    check(text.find(kToken) == std::string::npos);
  }
  return 0;
}
