// Whether the signed fields of a manifest are in the form `sign` writes them.
//
// The signatures say who stated a manifest, not that it makes sense: a key
// holder can sign a manifest of a schema this program does not know, or with
// a signing time or a binary hash that `sign` never writes. A checker that
// passed such a manifest would vouch for fields it cannot read as intended.
//
//   field                    form
//   manifest_schema_version  "1.0", the one schema this program knows
//   generated_at             as format_generated_at() writes a time: UTC,
//                            "+00:00", 0, 3, 6 or 9 fraction digits, the
//                            fewest that hold the time
//   binary_hash              not empty; a text that starts "sha256:" must be a
//                            hash text (is_hash_text()); other texts are an
//                            operator's --binary-hash, signed as given
//
// manifest_hash needs no rule here: the check of the signatures recomputes it
// in its one form.
#pragma once

#include "core/error.h"
#include "core/manifest/build_manifest.h"

namespace novat {

// Checks the fields above, in that order. Failures (texts from the manifest
// quoted):
//   "manifest_schema_version is {}, and the only schema this verify knows is \"1.0\""
//   "generated_at is {}, not a UTC time as sign writes it (like \"2025-03-14T09:26:53.500+00:00\")"
//   "binary_hash is empty"
//   "binary_hash is {}, which starts like a hash text but is not \"sha256:\" and 64 hexadecimal digits"
[[nodiscard]] Status check_manifest_form(const BuildManifest& manifest);

}  // namespace novat
