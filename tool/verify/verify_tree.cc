#include "tool/verify/verify_tree.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/path_text.h"
#include "tool/cli/cli.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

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

// The file map of a "files" object, whose every member is a hash text.
Result<FileMap> file_map(const json::Value* files) {
  if (files == nullptr) return fail(not_tree_extras("missing member `files`"));
  if (!files->is_object()) return fail(not_tree_extras("`files` must be an object of strings"));
  FileMap out;
  for (const json::Member& member : files->as_object()) {
    if (!member.value.is_string()) return fail(not_tree_extras("`files` must be an object of strings"));
    out.emplace_hint(out.end(), member.name, member.value.as_string());
  }
  return out;
}

void list_paths(std::string& out, std::size_t& listed, std::string_view label, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (listed == kMaxListedPaths) return;
    if (!out.empty()) out.push_back('\n');
    out += fmt::format("{}: {}", label, printable(path));
    ++listed;
  }
}

}  // namespace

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

  auto files = file_map(extras.find("files"));
  if (!files) return fail(std::move(files.error()));
  recorded.files = std::move(*files);
  return recorded;
}

TreeDifference compare_file_maps(const FileMap& recorded, const FileMap& found) {
  TreeDifference d;
  auto r = recorded.begin();
  auto f = found.begin();
  while (r != recorded.end() || f != found.end()) {
    if (f == found.end() || (r != recorded.end() && r->first < f->first)) {
      d.removed.push_back((r++)->first);
    } else if (r == recorded.end() || f->first < r->first) {
      d.added.push_back((f++)->first);
    } else {
      if (r->second != f->second) d.changed.push_back(r->first);
      ++r;
      ++f;
    }
  }
  return d;
}

Error tree_difference_error(const TreeDifference& difference, bool had_extra_hashes) {
  std::vector<std::string> counts;
  if (!difference.changed.empty()) counts.push_back(fmt::format("{} changed", difference.changed.size()));
  if (!difference.added.empty()) counts.push_back(fmt::format("{} added", difference.added.size()));
  if (!difference.removed.empty()) counts.push_back(fmt::format("{} removed", difference.removed.size()));

  std::string list;
  std::size_t listed = 0;
  list_paths(list, listed, "changed", difference.changed);
  list_paths(list, listed, "added", difference.added);
  list_paths(list, listed, "removed", difference.removed);
  const std::size_t total = difference.changed.size() + difference.added.size() + difference.removed.size();
  if (listed < total) list += fmt::format("\n... and {} more", total - listed);
  if (!difference.removed.empty()) {
    list += had_extra_hashes
                ? "\n(entries only in the manifest may have come from an extra-hashes file at signing)"
                : "\n(entries only in the manifest may have come from an extra-hashes file at signing; pass it "
                  "with --tree-extra-hashes-file)";
  }
  return Error(fmt::format("tree differs from manifest: {}", fmt::join(counts, ", ")), Error(std::move(list)));
}

Result<std::size_t> verify_tree(const BuildManifest& manifest, const std::string& tree,
                                const std::optional<std::string>& extra_hashes_file) {
  if (!manifest.extras) return fail("manifest has no extras to re-walk the tree with");
  Result<RecordedTree> recorded = read_recorded_tree(*manifest.extras);
  if (!recorded) return fail(std::move(recorded.error()));

  cli::Sign walk;
  walk.tree = tree;
  walk.tree_include = recorded->include_roots;
  walk.tree_exempt_dir = recorded->exempt_dirs;
  walk.tree_exempt_ext = recorded->exempt_extensions;
  walk.tree_extra_hashes_file = extra_hashes_file;
  Result<HashSourceOutcome> outcome = build_file_tree_extras(walk);
  if (!outcome) return fail(wrap(fmt::format("re-walk tree {}", path_text(tree)), std::move(outcome.error())));
  Result<FileMap> found = file_map(outcome->extras.find("files"));
  if (!found) return fail(std::move(found.error()));  // not reached: the walk writes this shape

  const TreeDifference difference = compare_file_maps(recorded->files, *found);
  if (!difference.empty()) return fail(tree_difference_error(difference, extra_hashes_file.has_value()));

  const std::string& tree_hash = outcome->binary_hash;
  if (manifest.binary_hash != tree_hash) {
    return fail(fmt::format("binary_hash mismatch: manifest has {}, re-walked tree hashes to {}",
                            printable(manifest.binary_hash), tree_hash));
  }
  if (recorded->file_tree_hash != tree_hash) {
    return fail(fmt::format("file_tree_hash mismatch: manifest extras have {}, re-walked tree hashes to {}",
                            printable(recorded->file_tree_hash), tree_hash));
  }
  if (recorded->file_count != found->size()) {
    return fail(fmt::format("file_count mismatch: manifest extras have {}, re-walked tree has {}",
                            recorded->file_count, found->size()));
  }
  return found->size();
}

}  // namespace novat
