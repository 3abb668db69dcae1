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

#include <functional>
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
// Directories are opened relative to their parent's descriptor and files
// relative to their directory's, never following a symbolic link, so below a start
// directory no path longer than one name is opened, and a tree of any depth
// can be walked. Files
// are hashed as streams in bounded chunks, on as many threads as the machine
// has cores (fewer, down to the calling thread alone, when the system refuses
// threads). Failures beyond walk_file_tree's, in the order checked:
//   "walk_file_tree: {a} and {b} are both listed as {name}; the tree hash
//       cannot tell them apart": two different relative paths (bytes) that
//       read as the same text, both shown escaped (escaped_text())
//   "walk_file_tree: read {relative}: {os error}", for the first file in
//       relative-path order that cannot be read; "no longer a regular file
//       (replaced during the walk)" for one that became a link, directory,
//       FIFO or device after the listing
//   "extra hash for {name}: a name with a line feed or carriage return cannot
//       be listed in the tree hash" (name escaped)
//   "extra hash for {name} must be sha256:<64 hex chars>, got {value}"
//   "file count overflows u32 — that's a lot of files"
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
// The walk uses an explicit stack (no recursion) and keeps at most a few dozen
// directory descriptors open however deep the tree; it reports the same first failure a depth-first walk in listing order
// would. Failures carry no cause; the text names the path and the operating
// system's error:
//   "walk_file_tree: read_dir {dir}: {os error}"
//   "walk_file_tree: entry error in {dir}: {os error}"
//   "walk_file_tree: metadata {entry}: {os error}"
//   "walk_file_tree: {entry} not under root {root}"
//   "walk_file_tree: {entry}: a name with a line feed or carriage return
//       cannot be listed in the tree hash" (entry escaped): such a name
//       would end its line in the tree hash early
//   "walk_file_tree: read_dir {dir}: the directory was moved during the walk"
[[nodiscard]] Status walk_file_tree(const std::string& dir, const std::string& root,
                                    const ExemptSets& sets, WalkMap& walk_map);

// The canonical tree hash of `files` (layout above).
[[nodiscard]] std::string canonical_tree_hash(const FileMap& files);

// For tests: while an object of this type lives, build_file_tree_extras calls
// `hook` once the walk has found every file, before waiting for the hashing.
// With no helper thread (ThreadStartLimitForTesting) and fewer than 256 files,
// no file has been opened by then. Not nested, not thread-safe to construct.
class AfterWalkHookForTesting {
 public:
  explicit AfterWalkHookForTesting(std::function<void()> hook);
  ~AfterWalkHookForTesting();
  AfterWalkHookForTesting(const AfterWalkHookForTesting&) = delete;
  AfterWalkHookForTesting& operator=(const AfterWalkHookForTesting&) = delete;
};

}  // namespace novat
