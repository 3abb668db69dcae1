// Checking a directory tree against a verified file-tree manifest: the tree is
// walked again with the include and exempt rules recorded in the manifest's
// extras (and the same extra-hashes file, when the pipeline had one), and the
// files it lists are compared entry by entry with the recorded ones, both in
// ascending order of path, before the tree hash is compared with binary_hash
// and extras.file_tree_hash. The recorded file map is read in place from the
// signed text (recorded_files.h); only paths that differ are copied out.
//
// Recorded extras, as sign writes them:
//
//   {"exempt_rules": {"exempt_dirs": [..], "exempt_extensions": [..],
//                     "include_roots": [..]},
//    "file_count": n, "file_tree_hash": "sha256:..", "files": {path: hash, ..}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_tree/tree_record.h"

namespace novat {

// How a file map found on disk differs from the recorded one; each list in
// ascending byte order of path. The lists may keep only their first
// kMaxListedPaths paths; the paths past those are counted in more_*.
struct TreeDifference {
  std::vector<std::string> changed;  // in both, different hash texts
  std::vector<std::string> added;    // only in the tree
  std::vector<std::string> removed;  // only in the manifest
  std::size_t more_changed = 0;
  std::size_t more_added = 0;
  std::size_t more_removed = 0;
  bool empty() const { return changed.empty() && added.empty() && removed.empty(); }
};

[[nodiscard]] TreeDifference compare_file_maps(const FileMap& recorded, const FileMap& found);

// At most this many paths are listed in a difference report.
inline constexpr std::size_t kMaxListedPaths = 100;

// The error for a non-empty difference: "tree differs from manifest:
// 2 changed, 1 added, 1 removed" (zero counts left out), with the paths as
// its cause, one per line ("changed: a.txt"), at most kMaxListedPaths of
// them. When entries are only in the manifest, a last line says that they
// may have come from an extra-hashes file at signing (and, when
// `had_extra_hashes` is false, that such a file is passed with
// --tree-extra-hashes-file).
[[nodiscard]] Error tree_difference_error(const TreeDifference& difference, bool had_extra_hashes);

// What a tree check learnt. The lists are known once the walk is done, so
// that a report can name them whether or not the check then held.
struct TreeCheck {
  Status outcome;              // the failure, as listed at verify_tree()
  std::size_t file_count = 0;  // the entries of the file map, once the walk is done
  std::optional<TreeDifference> difference = {};
  // The files the walk found whose hash an entry of the extra-hashes file
  // replaced: their contents were not compared with the manifest.
  std::optional<std::vector<std::string>> replaced_by_extra_hashes = {};
};

// Re-walks `tree` by the rules recorded in `extras` (the sorted compact text
// of a verified manifest's extras; nullopt when it has none) and compares the
// files found with the recorded ones in one pass over both sorted lists.
// Writes the walk's progress line on standard error, and after it, when
// extra hashes replaced the hashes of files the walk found, the line
// "extra hashes replace the hashes of {n} files found in the tree (their
// contents are not compared): {names}" (at most kMaxListedPaths names).
// Failures, in the order checked:
//   "manifest has no extras to re-walk the tree with"
//   the faults of read_recorded_tree()
//   "re-walk tree {path}" over the walk's fault (unreadable extra-hashes
//       file, missing root, unreadable file, ...)
//   tree_difference_error()
//   "binary_hash mismatch: manifest has {}, re-walked tree hashes to {}"
//   "file_tree_hash mismatch: manifest extras have {}, re-walked tree hashes to {}"
//   "file_count mismatch: manifest extras have {}, re-walked tree has {}"
[[nodiscard]] TreeCheck verify_tree(std::string_view binary_hash, std::optional<std::string_view> extras,
                                    const std::string& tree, const std::optional<std::string>& extra_hashes_file);

}  // namespace novat
