// The file-tree record: what a manifest carries about a signed tree (its
// extras), written by sign and read back by verify, and the canonical tree
// hash over its file map.
//
//   {"exempt_rules": {"exempt_dirs": [..], "exempt_extensions": [..],
//                     "include_roots": [..]},
//    "file_count": n, "file_tree_hash": "sha256:..", "files": {path: hash, ..}}
//
// The file map, relative path -> "sha256:<hex>", is kept in ascending byte
// order of the relative path. The canonical tree hash is SHA-256 (FIPS 180-4)
// over, for each entry in map order:
//
//   +----------------+-----+--------------------------+------+
//   | relative path  | ':' | "sha256:" + 64 hex (71)  | '\n' |
//   +----------------+-----+--------------------------+------+
//
// written as "sha256:" and 64 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/sha2.h"
#include "core/error.h"
#include "core/json/value.h"
#include "core/json/value_compact.h"

namespace novat {

// Relative path -> hash text.
using FileMap = std::map<std::string, std::string>;

// The include and exempt rules of a walk, as given (recorded as text).
struct TreeRules {
  std::vector<std::string> include_roots;
  std::vector<std::string> exempt_dirs;
  std::vector<std::string> exempt_extensions;
};

// The canonical tree hash of `files` (layout above).
[[nodiscard]] std::string canonical_tree_hash(const FileMap& files);

// Writes the record of a tree straight into its sorted compact text, one file
// at a time, without a tree of values in between. Rules are recorded as text
// (ill-formed UTF-8 shown as U+FFFD).
//
//   TreeRecordWriter w(rules, count, tree_hash, files_bytes);
//   for (each file in map order) w.add_file(relative, hash_text);
//   json::CompactValue record = std::move(w).finish();
class TreeRecordWriter {
 public:
  // `files_bytes`: the sum of file_member_size() over the files to come, so
  // that the text is one block of its final size (with some room to spare
  // past it, where a signer can lay the signed payload around the text
  // without moving it to a new block).
  TreeRecordWriter(const TreeRules& rules, std::uint32_t file_count, std::string_view tree_hash,
                   std::size_t files_bytes);

  // What one file adds to the text.
  [[nodiscard]] static std::size_t file_member_size(std::string_view relative, std::string_view hash_text);

  // The next file; files come in ascending byte order of `relative`.
  void add_file(std::string_view relative, std::string_view hash_text);

  [[nodiscard]] json::CompactValue finish() &&;

 private:
  json::CompactBuilder text_;
  bool first_file_ = true;
};

// The record, read back.
struct RecordedTree {
  std::vector<std::string> include_roots;
  std::vector<std::string> exempt_dirs;
  std::vector<std::string> exempt_extensions;
  std::uint64_t file_count = 0;
  std::string file_tree_hash;
  FileMap files;
};

// Reads `extras` as a file-tree record; members other than those above are
// ignored. Failure: "manifest extras are not file-tree extras: {reason}", the
// reason naming the member, e.g. "`files` must be an object of strings".
[[nodiscard]] Result<RecordedTree> read_recorded_tree(const json::Value& extras);

// The file map of a record's "files" member (null: absent), with the faults
// of read_recorded_tree().
[[nodiscard]] Result<FileMap> read_file_map(const json::Value* files);

}  // namespace novat
