// File-tree mode of `sign`: walks a directory tree, hashes every regular file,
// merges extra per-file hashes, and computes the canonical tree hash that stands
// for the tree in the manifest.
#pragma once

#include <string>

#include "core/error.h"
#include "core/json/value.h"
#include "tool/cli/cli.h"

namespace novat {

struct HashSourceOutcome {
  std::string binary_hash;  // the hash text that goes into the manifest
  json::Value extras;       // the typed extras as a JSON value
};

// Uses the tree, tree_include, tree_exempt_dir, tree_exempt_ext and
// tree_extra_hashes_file fields of `sign`. Writes one progress line on standard error.
[[nodiscard]] Result<HashSourceOutcome> build_file_tree_extras(const cli::Sign& sign);

}  // namespace novat
