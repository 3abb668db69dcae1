// The file-tree record of a verified manifest, read from the extras' sorted
// compact text (the bytes that were signed) without a tree of values: the
// walk rules and counts as read_recorded_tree() reads them, and the file map
// stepped through in place, entry by entry, in its recorded order.
//
//   {"exempt_rules":{..},"file_count":n,"file_tree_hash":"sha256:..",
//    "files":{"a.txt":"sha256:..","src/b.c":"sha256:..",..}}
//
// The sorted compact form lists the file map's members in ascending byte
// order of their names, each name once, so the entries come in the order the
// tree hash lists files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_tree/tree_record.h"

namespace novat {

// The record without its file map (`rules.files` stays empty), and the text
// of the "files" object.
struct RecordedTreeText {
  RecordedTree rules;
  std::string_view files;
};

// Reads the record from `extras`, sorted compact text. Failures are those of
// read_recorded_tree(), checked in the same order: "manifest extras are not
// file-tree extras: {reason}".
[[nodiscard]] Result<RecordedTreeText> read_recorded_tree_text(std::string_view extras);

// Steps through a file map given as the sorted compact text of an object
// whose member values are all strings (RecordedTreeText::files).
class RecordedFiles {
 public:
  explicit RecordedFiles(std::string_view files) : text_(files), at_(1) {}

  // Moves to the next entry; false past the last one.
  bool next();
  // The current entry's path and hash text, decoded; valid until next().
  std::string_view path() const { return path_; }
  std::string_view hash_text() const { return hash_text_; }

 private:
  std::string_view text_;
  std::size_t at_;
  std::string_view path_;
  std::string_view hash_text_;
  std::string path_scratch_;
  std::string hash_scratch_;
};

}  // namespace novat
