// Reading a signed build manifest for checking: its fields, and its extras as
// the very bytes that were hashed and signed (their sorted compact text), never
// as a tree of values.
//
// Two roads lead to the same result:
//   - the short road reads the document once, copying the extras out as
//     sorted compact text while it reads them. It takes only documents it can
//     vouch for in that one pass (json::read_signed_compact): the members the
//     manifest defines, each once, and extras whose objects already list their
//     members in order. Every manifest `sign` writes is such a document.
//   - the general road, for every other text: the signed-document check of
//     the raw text (json::check_signed_document), then the manifest reader
//     (read_build_manifest), then the extras written back in sorted compact
//     form. It gives the verdict on such a text and, for one it refuses, the
//     fault.
// A document the short road accepts is one the general road accepts with the
// same fields and the same extras text; the fuzz target manifest_check_fuzz
// holds the two to that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/manifest/build_manifest.h"
#include "core/error.h"

namespace novat {

// A manifest read for checking. `fields` holds every member but the extras
// (fields.extras stays empty); `extras` is their sorted compact text, the
// manifest hash input, present when the document has an "extras" member (a
// null included).
struct ManifestForCheck {
  BuildManifest fields;
  std::optional<std::string> extras;
};

// Reads `text` by the short road, or by the general road when the short one
// cannot vouch for it. Failure: the signed-document check's or the reader's
// fault with its position, e.g. "duplicate member extras.files[\"a b\"] at
// line 9 column 5", "missing field `key_id` at line 16 column 3".
[[nodiscard]] Result<ManifestForCheck> read_manifest_for_check(std::string_view text);

// The general road alone (see above), with the same result and faults.
[[nodiscard]] Result<ManifestForCheck> read_manifest_by_value(std::string_view text);

}  // namespace novat
