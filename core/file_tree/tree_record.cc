/*
 * Writes and reads the file-tree part of a manifest's extras as compact JSON. The writer appends
 * text directly: the constructor writes the rules, count and tree hash and opens `files`, add_file
 * appends one member per call in the caller's order, and finish closes both objects once.
 * file_member_size lets a caller total files_bytes beforehand, so the buffer is reserved only
 * once. The readers check each member's presence and kind and stop at the first one that is wrong.
 */
#include "core/file_tree/tree_record.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/crypto/hash_text.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// Room past the record's text for the rest of a signed payload: the
// manifest's other members, which are short.
constexpr std::size_t kPayloadRoom = 4096;

// The rule texts pass through utf8::lossy before escaping, unlike the names and hashes add_file
// writes. An empty list gives [].
void append_text_array(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::write_json_string(out, utf8::lossy(texts[i]));
  }
  out.push_back(']');
}

Error not_tree_extras(std::string_view reason) {
  return Error(fmt::format("manifest extras are not file-tree extras: {}", reason));
}

// Both a null pointer and a non-array fail. An empty array gives an empty vector, and any element
// that is not a string fails the whole array.
Result<std::vector<std::string>> string_array(const json::Value* value, std::string_view name) {
  if (value == nullptr) return fail(not_tree_extras(fmt::format("missing member `{}`", name)));
  if (!value->is_array()) return fail(not_tree_extras(fmt::format("`{}` must be an array of strings", name)));
  std::vector<std::string> out;
  for (const json::Value& element : value->as_array()) {
    if (!element.is_string()) return fail(not_tree_extras(fmt::format("`{}` must be an array of strings", name)));
    out.push_back(element.as_string());
  }
  return out;
}

}  // namespace

// Feeds the entries in the map's own iteration order, so that order decides the resulting hash
// text.
std::string canonical_tree_hash(const FileMap& files) {
  NameHashListDigest hash;
  for (const auto& [relative, hash_text] : files) hash.add(relative, hash_text);
  return hash.finish();
}

// Members in ascending byte order of their names, as the sorted compact form
// has them.
TreeRecordWriter::TreeRecordWriter(const TreeRules& rules, std::uint32_t file_count, std::string_view tree_hash,
                                   std::size_t files_bytes) {
  // The head is built apart from text_ so that its size is known before the single reserve below.
  std::string head = R"({"exempt_rules":{"exempt_dirs":)";
  append_text_array(head, rules.exempt_dirs);
  head += R"(,"exempt_extensions":)";
  append_text_array(head, rules.exempt_extensions);
  head += R"(,"include_roots":)";
  append_text_array(head, rules.include_roots);
  head += R"(},"file_count":)";
  head += std::to_string(file_count);
  head += R"(,"file_tree_hash":)";
  json::write_json_string(head, tree_hash);
  head += R"(,"files":{)";
  std::string& text = text_.text();
  // The 2 is for the "}}" that finish appends; files_bytes is meant to be the sum of
  // file_member_size over every file.
  text.reserve(head.size() + files_bytes + 2 + kPayloadRoom);
  text += head;
}

std::size_t TreeRecordWriter::file_member_size(std::string_view relative, std::string_view hash_text) {
  // One byte is for ':' and one for a separating ','. Only members after the first write that ',',
  // so a full sum has one byte to spare.
  return json::json_string_size(relative) + 1 + json::json_string_size(hash_text) + 1;
}

void TreeRecordWriter::add_file(std::string_view relative, std::string_view hash_text) {
  std::string& text = text_.text();
  // Separators go only between members, never before the first or after the last.
  if (!first_file_) text.push_back(',');
  first_file_ = false;
  json::write_json_string(text, relative);
  text.push_back(':');
  json::write_json_string(text, hash_text);
}

// The first '}' closes `files` and the second closes the record; the rvalue qualifier leaves the
// writer spent.
json::CompactValue TreeRecordWriter::finish() && {
  text_.text() += "}}";
  return std::move(text_).take();
}

Result<FileMap> read_file_map(const json::Value* files) {
  if (files == nullptr) return fail(not_tree_extras("missing member `files`"));
  if (!files->is_object()) return fail(not_tree_extras("`files` must be an object of strings"));
  FileMap out;
  for (const json::Member& member : files->as_object()) {
    if (!member.value.is_string()) return fail(not_tree_extras("`files` must be an object of strings"));
    // The hint at the end costs least when the members arrive in ascending order, as the sorted
    // compact form writes them.
    out.emplace_hint(out.end(), member.name, member.value.as_string());
  }
  return out;
}

Result<RecordedTree> read_recorded_tree(const json::Value& extras) {
  if (!extras.is_object()) return fail(not_tree_extras("they are not an object"));
  RecordedTree recorded;

  const json::Value* rules = extras.find("exempt_rules");
  if (rules == nullptr) return fail(not_tree_extras("missing member `exempt_rules`"));
  if (!rules->is_object()) return fail(not_tree_extras("`exempt_rules` must be an object"));
  // The arrays are checked as include_roots, then exempt_dirs, then exempt_extensions, so with
  // several bad arrays the include_roots error is the one returned.
  auto include = string_array(rules->find("include_roots"), "exempt_rules.include_roots");
  if (!include) return fail(std::move(include.error()));
  auto dirs = string_array(rules->find("exempt_dirs"), "exempt_rules.exempt_dirs");
  if (!dirs) return fail(std::move(dirs.error()));
  auto extensions = string_array(rules->find("exempt_extensions"), "exempt_rules.exempt_extensions");
  if (!extensions) return fail(std::move(extensions.error()));
  // The record is filled only after all three arrays have been read successfully.
  recorded.include_roots = std::move(*include);
  recorded.exempt_dirs = std::move(*dirs);
  recorded.exempt_extensions = std::move(*extensions);

  const json::Value* count = extras.find("file_count");
  if (count == nullptr) return fail(not_tree_extras("missing member `file_count`"));
  // Only the unsigned-integer kind is accepted, so a negative or fractional count fails here.
  if (count->kind() != json::Kind::kUnsigned) return fail(not_tree_extras("`file_count` must be an unsigned integer"));
  recorded.file_count = count->as_unsigned();

  const json::Value* tree_hash = extras.find("file_tree_hash");
  if (tree_hash == nullptr) return fail(not_tree_extras("missing member `file_tree_hash`"));
  if (!tree_hash->is_string()) return fail(not_tree_extras("`file_tree_hash` must be a string"));
  recorded.file_tree_hash = tree_hash->as_string();

  auto files = read_file_map(extras.find("files"));
  if (!files) return fail(std::move(files.error()));
  recorded.files = std::move(*files);
  return recorded;
}

}  // namespace novat
