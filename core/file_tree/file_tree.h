// Hashing a directory tree: walks it (tree_walk.h), hashes every regular file
// on all cores while the walk goes on (parallel_hasher.h), merges extra
// per-file hashes, and gives the canonical tree hash with its file-tree record
// (tree_record.h). Sign uses it as a hash source; verify walks a tree again by
// the rules a manifest recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_tree/tree_record.h"
#include "core/file_tree/tree_walk.h"
#include "core/json/value_compact.h"

namespace novat {

// What to hash: the tree at `root`, or only the directories `include` names
// below it (joined to the root), skipping `exempt_dirs` and
// `exempt_extensions`, with the extra per-file hashes of the JSON object in
// the file at `extra_hashes_file` (relative path -> hash text) merged in.
struct TreeInput {
  std::string root;
  std::vector<std::string> include;
  std::vector<std::string> exempt_dirs;
  std::vector<std::string> exempt_extensions;
  std::optional<std::string> extra_hashes_file;
};

// A hashed tree: its hash, and its file-tree record ("exempt_rules",
// "file_count", "file_tree_hash", "files") as sorted compact text.
struct HashedTree {
  std::string tree_hash;
  std::uint32_t file_count = 0;
  json::CompactValue record;
  // The files the walk found whose hash an extra entry of the same name
  // replaced (their contents do not count), in ascending byte order.
  std::vector<std::string> replaced_by_extra = {};
};

// Hashes the tree `input` names. Prints nothing; every failure
// ends the run and no partial result is returned. The hash meter counts the
// files as they are hashed, and is told when the hashing is done.
//
// Files are hashed as streams in bounded chunks, on as many threads as the
// machine has cores (fewer, down to the calling thread alone, when the system
// refuses threads). Failures beyond walk_file_tree's, in the order checked:
//   "read extra hashes file at {path}" over the OS error or "file content is
//       not valid UTF-8"
//   "parse extra hashes JSON at {path} (expected object of path → sha256:hex)"
//       over the reader's fault
//   "walk_file_tree: {root} is not a directory"
//   "walk_file_tree: {a} and {b} are both listed as {name}; the tree hash
//       cannot tell them apart": two different relative paths (bytes) that
//       read as the same text, both shown escaped (display::exact_name())
//   "walk_file_tree: read {relative}: {os error}", for the first file in
//       relative-path order that cannot be read; "no longer a regular file
//       (replaced during the walk)" for one that became a link, directory,
//       FIFO or device after the listing
//   "extra hash for {name}: a name with a line feed or carriage return cannot
//       be listed in the tree hash" (name escaped)
//   "extra hash for {name} must be sha256:<64 hex chars>, got {value}"
//   "file count overflows u32 — that's a lot of files"
[[nodiscard]] Result<HashedTree> hash_file_tree(const TreeInput& input);

// Receives one file the tree hash lists: its relative path and hash text.
using ListedFile = std::function<void(std::string_view relative, std::string_view hash_text)>;

// hash_file_tree(), but each listed file goes to `listed`, in ascending byte
// order of its relative path, instead of into the record, which is left
// null: for a verifier that compares the tree with a list it already holds,
// without a second list beside it. `listed` is called only once every check
// above has passed. Failures as hash_file_tree().
[[nodiscard]] Result<HashedTree> hash_file_tree(const TreeInput& input, const ListedFile& listed);

// The line that reports a hashed tree on standard error:
// "File-tree mode: walked {root}, hashed {n} files, tree_hash = {hash}\n".
[[nodiscard]] std::string file_tree_summary(const std::string& root, const HashedTree& tree);

}  // namespace novat
