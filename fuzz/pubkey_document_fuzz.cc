// Fuzzes what `verify` reads from files it is handed: the pubkey document, the
// signed manifest as read for checking, and the outbox contribution object.
// Each may refuse the input but must not crash. An accepted pubkey document
// always yields a fingerprint of 64 lower-case hex digits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tool/verify/verify_contribution.h"
#include "tool/verify/verify_keys.h"
#include "tool/verify/verify_manifest.h"
#include "fuzz/fuzz_check.h"

using novat::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  if (auto doc = novat::parse_pubkey_document(bytes)) {
    const std::string_view fp = doc->keys.fingerprint;
    check(fp.size() == 64);
    for (char c : fp) check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  (void)novat::read_manifest_for_check(bytes);
  (void)novat::read_contribution_object(bytes);
  return 0;
}
