#include "tool/verify/verify_tree.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_tree/file_tree.h"
#include "core/io/standard_streams.h"
#include "core/text/path_text.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

void list_paths(std::string& out, std::size_t& listed, std::string_view label, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (listed == kMaxListedPaths) return;
    if (!out.empty()) out.push_back('\n');
    out += fmt::format("{}: {}", label, printable(path));
    ++listed;
  }
}

}  // namespace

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

  TreeInput walk;
  walk.root = tree;
  walk.include = recorded->include_roots;
  walk.exempt_dirs = recorded->exempt_dirs;
  walk.exempt_extensions = recorded->exempt_extensions;
  walk.extra_hashes_file = extra_hashes_file;
  Result<HashedTree> outcome = hash_file_tree(walk);
  if (!outcome) return fail(wrap(fmt::format("re-walk tree {}", path_text(tree)), std::move(outcome.error())));
  io::write_stderr(file_tree_summary(tree, *outcome));
  Result<FileMap> found = read_file_map(outcome->record.to_value().find("files"));
  if (!found) return fail(std::move(found.error()));  // not reached: the walk writes this shape

  const TreeDifference difference = compare_file_maps(recorded->files, *found);
  if (!difference.empty()) return fail(tree_difference_error(difference, extra_hashes_file.has_value()));

  const std::string& tree_hash = outcome->tree_hash;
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
