#include "core/file_tree/tree_record.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/hash_text.h"
#include "core/path_text.h"

namespace novat {
namespace {

json::Array text_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(path_text(t));
  return out;
}

Error not_tree_extras(std::string_view reason) {
  return Error(fmt::format("manifest extras are not file-tree extras: {}", reason));
}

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

std::string canonical_tree_hash(const FileMap& files) {
  NameHashListDigest hash;
  for (const auto& [relative, hash_text] : files) hash.add(relative, hash_text);
  return hash.finish();
}

json::Value file_tree_record(const TreeRules& rules, std::uint32_t file_count, const std::string& tree_hash,
                             std::vector<json::Member> files) {
  json::Object rule_texts;
  rule_texts.insert_or_assign("exempt_dirs", text_array(rules.exempt_dirs));
  rule_texts.insert_or_assign("exempt_extensions", text_array(rules.exempt_extensions));
  rule_texts.insert_or_assign("include_roots", text_array(rules.include_roots));
  json::Object extras;
  extras.insert_or_assign("exempt_rules", std::move(rule_texts));
  extras.insert_or_assign("file_count", file_count);
  extras.insert_or_assign("file_tree_hash", tree_hash);
  extras.insert_or_assign("files", json::Object(std::move(files)));
  return json::Value(std::move(extras));
}

Result<FileMap> read_file_map(const json::Value* files) {
  if (files == nullptr) return fail(not_tree_extras("missing member `files`"));
  if (!files->is_object()) return fail(not_tree_extras("`files` must be an object of strings"));
  FileMap out;
  for (const json::Member& member : files->as_object()) {
    if (!member.value.is_string()) return fail(not_tree_extras("`files` must be an object of strings"));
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
  auto include = string_array(rules->find("include_roots"), "exempt_rules.include_roots");
  if (!include) return fail(std::move(include.error()));
  auto dirs = string_array(rules->find("exempt_dirs"), "exempt_rules.exempt_dirs");
  if (!dirs) return fail(std::move(dirs.error()));
  auto extensions = string_array(rules->find("exempt_extensions"), "exempt_rules.exempt_extensions");
  if (!extensions) return fail(std::move(extensions.error()));
  recorded.include_roots = std::move(*include);
  recorded.exempt_dirs = std::move(*dirs);
  recorded.exempt_extensions = std::move(*extensions);

  const json::Value* count = extras.find("file_count");
  if (count == nullptr) return fail(not_tree_extras("missing member `file_count`"));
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
