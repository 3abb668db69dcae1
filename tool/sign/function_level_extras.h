// Function-level mode of `sign`: ingests a function manifest written by
// novat-manifest-tool and packs its function table into the manifest's extras.
//
// The function manifest is one JSON object. Members are matched by exact name,
// members with other names are ignored at every level, a member named twice in
// one object is refused, a string member given as null is refused, and every
// integer must be a whole number in 0..2^64-1 (written as a JSON integer).
// Nothing in it is recomputed or verified: the signature block only has to be
// present and well-formed.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/value_compact.h"

namespace novat {

// One member of "functions".
struct FunctionEntry {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string hash;
  std::string first_bytes;  // absent reads as ""
};

// "metadata"; absent members (or an absent object) read as 0.
struct ManifestMetadata {
  std::uint64_t exec_segment_vaddr = 0;
  std::uint64_t text_section_vaddr = 0;
  std::uint64_t text_section_offset = 0;
};

struct FunctionManifest {
  std::string version;
  std::string target;
  std::string binary_hash;
  std::string binary_version;
  std::string generated_at;
  std::string manifest_hash;
  ManifestMetadata metadata;
  // The number of entries of the function map: members of "functions" with
  // distinct keys (of two with the same key the later one counts).
  std::size_t function_count = 0;
  // The FunctionLevelExtras object built from the function map and the
  // metadata, as sorted compact text: "functions" (keys in ascending byte
  // order, each entry with "first_bytes" only when not empty, "hash", "name",
  // "offset", "size") and "metadata" (always all three numbers). The entries
  // are written as they are read; no map of them is kept.
  json::CompactValue extras;
};

// Parses `bytes` as one function manifest followed only by whitespace. The
// failure is the JSON reader's fault with its position, e.g.
// "missing field `signature` at line 12 column 1", or "out of memory".
[[nodiscard]] Result<FunctionManifest> read_function_manifest(std::string_view bytes);

// What function-level mode hands to the signing: the function manifest's
// binary_hash, unchanged, and the FunctionLevelExtras object.
struct FunctionLevelOutcome {
  std::string binary_hash;
  json::CompactValue extras;
};

// Reads the function manifest at `manifest_from` and returns its binary_hash
// and extras (see FunctionManifest::extras). Writes one progress line on
// standard error. Failures: "read manifest at {path}" over the read failure,
// or "parse FunctionManifest at {path}" over the reader's fault.
[[nodiscard]] Result<FunctionLevelOutcome> build_function_level_extras(const std::string& manifest_from);

}  // namespace novat
