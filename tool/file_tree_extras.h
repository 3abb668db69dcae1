// File-tree mode of `sign`: walks a directory tree, hashes every regular file,
// merges extra per-file hashes, and computes the canonical tree hash that stands
// for the tree in the manifest.
//
// The tree is described by a file map, relative path -> "sha256:<hex>", kept in
// ascending byte order of the relative path. A relative path is the file's path
// components after the root, each shown as UTF-8 text (invalid bytes become
// U+FFFD), joined with "/": no leading "./", "." components dropped, ".." kept.
//
// The canonical tree hash is SHA-256 (FIPS 180-4) over, for each entry in map
// order:
//
//   +----------------+-----+--------------------------+------+
//   | relative path  | ':' | "sha256:" + 64 hex (71)  | '\n' |
//   +----------------+-----+--------------------------+------+
//
// written as "sha256:" and 64 lower-case hexadecimal digits.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/value.h"
#include "tool/cli/cli.h"

namespace novat {

struct HashSourceOutcome {
  std::string binary_hash;  // the hash text that goes into the manifest
  json::Value extras;       // the typed extras as a JSON value
};

// Uses the tree, tree_include, tree_exempt_dir, tree_exempt_ext and
// tree_extra_hashes_file fields of `sign`. Returns the tree hash and the
// FileTreeExtras object ("exempt_rules", "file_count", "file_tree_hash",
// "files"). Writes one progress line on standard error. Every failure ends the
// run; no partial result is returned.
//
// Files are hashed as streams in bounded chunks, on as many threads as the
// machine has cores. When several files cannot be read, the one reported is the
// first in relative-path order.
[[nodiscard]] Result<HashSourceOutcome> build_file_tree_extras(const cli::Sign& sign);

// Relative path -> full path of the file as reached by the walk (bytes).
using WalkMap = std::map<std::string, std::string>;
// Relative path -> hash text.
using FileMap = std::map<std::string, std::string>;

// Names compared byte for byte: directory names to skip at any depth, and file
// extensions (without the dot) to skip.
struct ExemptSets {
  std::set<std::string, std::less<>> dirs;
  std::set<std::string, std::less<>> extensions;
};

// Adds every regular file under the directory `dir` to `walk_map`, keyed by its
// relative path to `root`. `dir` itself is opened following symbolic links;
// entries below it are looked up without following links, and only regular
// files and directories are taken (links, FIFOs, sockets and devices are
// skipped). Directories whose name is in `sets.dirs` are skipped with their
// subtree; `dir` itself is walked whatever its name. A file keeps the entry
// already in the map under the same relative path but replaces its full path.
//
// The walk uses an explicit stack (no recursion, one descriptor open at a
// time) and reports the same first failure a depth-first walk in listing order
// would. Failures carry no cause; the text names the path and the operating
// system's error:
//   "walk_file_tree: read_dir {dir}: {os error}"
//   "walk_file_tree: entry error in {dir}: {os error}"
//   "walk_file_tree: metadata {entry}: {os error}"
//   "walk_file_tree: {entry} not under root {root}"
[[nodiscard]] Status walk_file_tree(const std::string& dir, const std::string& root,
                                    const ExemptSets& sets, WalkMap& walk_map);

// The canonical tree hash of `files` (layout above).
[[nodiscard]] std::string canonical_tree_hash(const FileMap& files);



}  // namespace novat
