// Walking a directory tree for its regular files, as the tree hash lists them.
//
// A relative path is the file's path components after the root, each shown as
// UTF-8 text (invalid bytes become U+FFFD), joined with "/": no leading "./",
// "." components dropped, ".." kept.
//
// Directories are opened relative to their parent's descriptor and files are
// reached relative to their directory's, never following a symbolic link, so
// below a start directory no path longer than one name is opened, and a tree
// of any depth can be walked. The walk uses an explicit stack (no recursion)
// and keeps at most a few dozen directory descriptors open however deep the
// tree.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io/fd.h"

namespace novat {

// Names compared byte for byte: directory names to skip at any depth, and file
// extensions (without the dot) to skip.
struct ExemptSets {
  std::set<std::string, std::less<>> dirs;
  std::set<std::string, std::less<>> extensions;
};

// A directory's descriptor, shared by the walk and whoever reads the files
// found in it (they may outlive the walk's own hold on it).
using SharedDir = std::shared_ptr<const io::Fd>;

// A regular file the walk takes.
struct FoundFile {
  const SharedDir& dir;           // the directory it is in, open
  std::string_view name;          // its name in `dir`, NUL-terminated
  std::string_view dir_path;      // the directory's path as reached
  std::string_view relative;      // its relative path as text
  std::string_view raw_relative;  // its relative path as bytes (== relative unless lossy)
  bool lossy = false;

  std::string path() const;
};

// Receives each regular file the walk takes, in the order reached.
using FileSink = std::function<void(const FoundFile&)>;

// Whether `bytes` holds a line feed or carriage return: such a name would end
// its line in the tree hash early, so it cannot be listed.
[[nodiscard]] bool has_line_break(std::string_view bytes);

// Walks each directory of `starts` in turn, in the manner of walk_file_tree
// below, and passes every regular file taken to `on_file`. A start that does
// not exist is skipped. Stops at the first failure.
[[nodiscard]] Status walk_tree(const std::string& root, std::span<const std::string> starts,
                               const ExemptSets& sets, const FileSink& on_file);

// Relative path -> full path of the file as reached by the walk (bytes).
using WalkMap = std::map<std::string, std::string>;

// Adds every regular file under the directory `dir` to `walk_map`, keyed by its
// relative path to `root`. `dir` itself is opened following symbolic links;
// entries below it are looked up without following links, and only regular
// files and directories are taken (links, FIFOs, sockets and devices are
// skipped). Directories whose name is in `sets.dirs` are skipped with their
// subtree; `dir` itself is walked whatever its name. A file keeps the entry
// already in the map under the same relative path but replaces its full path.
//
// It reports the same first failure a depth-first walk in listing order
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

}  // namespace novat
