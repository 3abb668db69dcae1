// The marker of a key set being replaced. generate-keys puts the four key files
// in place one rename at a time; a run stopped between two renames (a kill, a
// power cut) would leave seeds and public keys of two different pairs side by
// side, a pair nobody approved. So before the first rename it writes a marker
// file beside them, and removes it after the last:
//
//   DIR/generate-keys.incomplete   present: the files in DIR may be of two pairs
//
// Every command that reads a seed refuses one that has the marker beside it.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace novat {

inline constexpr std::string_view kIncompleteKeySetMarker = "generate-keys.incomplete";

// The marker's path in the directory that holds `key_path` ("" for a bare name
// means the working directory).
[[nodiscard]] std::string key_set_marker_beside(const std::string& key_path);

// Fails when the marker stands beside `seed_path`, with "the key set in <dir>
// is incomplete: generate-keys was stopped while replacing it, so its files
// may belong to two different key pairs; run `novat-build-sign generate-keys
// --output-dir <dir>` again and have the new public key approved" (the
// directory as given, shown as text).
[[nodiscard]] Status check_key_set_complete(const std::string& seed_path);

}  // namespace novat
