// Fuzzes the reading of a manifest for checking. Two roads read it
// (tool/verify/manifest_for_check.h): the short one that manifests written by
// the tool take, and the general one. Whatever the input, the two must accept
// the same texts with the same fields and the same extras text, and refuse
// the same texts with the same fault: a short road that accepted one text the
// general road refuses would let a verifier pass a document it must not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "core/json/reader.h"
#include "core/json/strict_check.h"
#include "core/json/writer.h"
#include "fuzz/fuzz_check.h"
#include "tool/verify/manifest_for_check.h"

using novat::fuzz::check;

namespace {

// Every field and the extras text, as one text to compare.
std::string shown(const novat::ManifestForCheck& m) {
  const auto extras = m.extras ? std::optional<std::string_view>(*m.extras) : std::nullopt;
  return novat::write_signed_manifest(m.fields, extras);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = novat::fuzz::input_text(data, size);
  const auto fast = novat::read_manifest_for_check(bytes);
  const auto general = novat::read_manifest_by_value(bytes);
  check(fast.has_value() == general.has_value());
  if (!fast) {
    check(fast.error().message() == general.error().message());
    return 0;
  }
  check(!fast->fields.extras && !general->fields.extras);
  check(shown(*fast) == shown(*general));
  // The extras text is the value's sorted compact form, and the document
  // passes the signed-document check.
  check(novat::json::check_signed_document(bytes, novat::kManifestMaxDepth).has_value());
  if (fast->extras) {
    const auto value = novat::json::parse(*fast->extras, novat::kManifestMaxDepth);
    check(value.has_value() && novat::json::sorted_compact_json(*value) == *fast->extras);
  }
  return 0;
}
