// Fuzzes what the registry client reads from an answer body: the content-type
// and character-set decoding, the response parser, and the judgement of that
// body under a few status codes with a token that must never come back in the
// judged text, which must hold no control character but line feeds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/utf8.h"
#include "tool/register/answer_text.h"
#include "tool/register/submission.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

namespace {


constexpr std::string_view kToken = "tok-ABCDEFGH";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  (void)novat::registry::charset_label(bytes);
  for (std::string_view label : {"", "iso-8859-1", "utf-16", "shift_jis", "x-unknown"}) {
    check(novat::utf8::is_valid(novat::registry::decode_text(bytes, label)));
  }
  (void)novat::registry::parse_registry_response(bytes);
  for (long status : std::array<long, 5>{200, 201, 400, 409, 500}) {
    auto judged = novat::registry::judge_answer("POST /v1/builds", status, bytes, kToken, size);
    const std::string& text = judged ? *judged : judged.error().message();
    check(text.find(kToken) == std::string::npos);
    for (char c : text) check((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\n');
  }
  return 0;
}
