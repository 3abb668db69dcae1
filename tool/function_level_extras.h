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
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tool/file_tree_extras.h"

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
  // Keyed by the manifest tool's key text, in ascending byte order; of two
  // members with the same key the later one counts.
  std::map<std::string, FunctionEntry> functions;
  std::string manifest_hash;
  ManifestMetadata metadata;
};

// Parses `bytes` as one function manifest followed only by whitespace. The
// failure is the JSON reader's fault with its position, e.g.
// "missing field `signature` at line 12 column 1".
[[nodiscard]] Result<FunctionManifest> read_function_manifest(std::string_view bytes);

// Reads the function manifest at `manifest_from` and returns its binary_hash
// (unchanged) and the FunctionLevelExtras object: "functions" (each entry with
// "name", "offset", "size", "hash", and "first_bytes" only when not empty) and
// "metadata" (always all three numbers). Writes one progress line on standard
// error. Failures: "read manifest at {path}" over the read failure, or
// "parse FunctionManifest at {path}" over the reader's fault.
[[nodiscard]] Result<HashSourceOutcome> build_function_level_extras(const std::string& manifest_from);

}  // namespace novat
