/*
 * Compares a directory tree with the file map recorded in a verified manifest's extras, and builds
 * the report of what differs. verify_tree reads the recorded rules and files, walks the tree with
 * those rules, and hands each file the walk reports to a FileListMerge. The merge steps through
 * the recorded list in the same ascending path order, so each side is read once. compare_file_maps
 * runs the same merge over two in-memory maps. note caps each difference list at kMaxListedPaths
 * and counts the rest, and tree_difference_error turns the lists and counts into an error whose
 * cause lists the paths.
 */
#include "tool/verify/verify_tree.h"

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/file_tree/file_tree.h"
#include "core/io/standard_streams.h"
#include "core/text/display.h"
#include "tool/verify/recorded_files.h"
#include "tool/verify/verify_display.h"

namespace novat {
namespace {

// Keeps `path` in `list` while it holds fewer than kMaxListedPaths, counts it
// in `more` past that: a report never lists more, however much differs.
void note(std::vector<std::string>& list, std::size_t& more, std::string_view path) {
  if (list.size() < kMaxListedPaths) {
    list.emplace_back(path);
  } else {
    ++more;
  }
}

// `listed` is shared across the calls for all three labels, so the cap applies to the report as a
// whole. With 1 changed, 1 added and 150 removed, only 98 removed paths fit.
void list_paths(std::string& out, std::size_t& listed, std::string_view label, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (listed == kMaxListedPaths) return;
    // The separator goes before every entry but the first, so the list neither starts nor ends
    // with a newline.
    if (!out.empty()) out.push_back('\n');
    out += fmt::format("{}: {}", label, display::value(path));
    ++listed;
  }
}

// The recorded file map against the files the walk lists, both in ascending
// byte order of path, in one pass: each found file is matched as it comes.
class FileListMerge {
 public:
  // Loads the first recorded entry up front. more_recorded_ stays false when the recorded map is
  // empty.
  explicit FileListMerge(std::string_view recorded_files) : recorded_(recorded_files) {
    more_recorded_ = recorded_.next();
  }

  // Expects each call to carry a path greater than the one before it. Recorded paths below `path`
  // can then match no later file, so they are reported as removed at once.
  void found(std::string_view path, std::string_view hash_text) {
    while (more_recorded_ && recorded_.path() < path) {
      note(d_.removed, d_.more_removed, recorded_.path());
      more_recorded_ = recorded_.next();
    }
    // Same path on both sides: only the hash texts are compared, and the recorded entry is
    // consumed either way.
    if (more_recorded_ && recorded_.path() == path) {
      if (recorded_.hash_text() != hash_text) note(d_.changed, d_.more_changed, path);
      more_recorded_ = recorded_.next();
    } else {
      note(d_.added, d_.more_added, path);
    }
  }

  // Rvalue-qualified, so it is called as std::move(merge).finish() once the walk is done. Any
  // recorded entries still unread were never found on disk, so they are reported as removed.
  TreeDifference finish() && {
    while (more_recorded_) {
      note(d_.removed, d_.more_removed, recorded_.path());
      more_recorded_ = recorded_.next();
    }
    return std::move(d_);
  }

 private:
  RecordedFiles recorded_;
  bool more_recorded_ = false;
  TreeDifference d_;
};

}  // namespace

// Example: recorded {a, b, d, d/e} against found {a, b with another hash, c, d/e, z} gives changed
// b, added c and z, and removed d.
TreeDifference compare_file_maps(const FileMap& recorded, const FileMap& found) {
  TreeDifference d;
  auto r = recorded.begin();
  auto f = found.begin();
  while (r != recorded.end() || f != found.end()) {
    // The recorded side is taken as removed when the found side is exhausted or has the larger
    // path. The next branch mirrors this for added.
    if (f == found.end() || (r != recorded.end() && r->first < f->first)) {
      note(d.removed, d.more_removed, (r++)->first);
    } else if (r == recorded.end() || f->first < r->first) {
      note(d.added, d.more_added, (f++)->first);
    } else {
      if (r->second != f->second) note(d.changed, d.more_changed, r->first);
      ++r;
      ++f;
    }
  }
  return d;
}

// The counts include the paths past the cap, so the headline is exact even when the list is cut.
Error tree_difference_error(const TreeDifference& difference, bool had_extra_hashes) {
  const std::size_t changed = difference.changed.size() + difference.more_changed;
  const std::size_t added = difference.added.size() + difference.more_added;
  const std::size_t removed = difference.removed.size() + difference.more_removed;
  std::vector<std::string> counts;
  if (changed != 0) counts.push_back(fmt::format("{} changed", changed));
  if (added != 0) counts.push_back(fmt::format("{} added", added));
  if (removed != 0) counts.push_back(fmt::format("{} removed", removed));

  std::string list;
  std::size_t listed = 0;
  list_paths(list, listed, "changed", difference.changed);
  list_paths(list, listed, "added", difference.added);
  list_paths(list, listed, "removed", difference.removed);
  const std::size_t total = changed + added + removed;
  // Example: 150 added lists f1000 to f1099, then "... and 50 more".
  if (listed < total) list += fmt::format("\n... and {} more", total - listed);
  // Paths found only in the manifest may come from an extra-hashes file used at signing. The hint
  // to pass one is shown only when none was passed.
  if (removed != 0) {
    list += had_extra_hashes
                ? "\n(entries only in the manifest may have come from an extra-hashes file at signing)"
                : "\n(entries only in the manifest may have come from an extra-hashes file at signing; pass it "
                  "with --tree-extra-hashes-file)";
  }
  // The counts form the message, and the path list becomes its cause.
  return Error(fmt::format("tree differs from manifest: {}", fmt::join(counts, ", ")), Error(std::move(list)));
}

namespace {

// The notice that extra hashes stood in for files the walk found.
std::string replaced_by_extra_hashes_notice(const std::vector<std::string>& names) {
  std::string out = fmt::format(
      "extra hashes replace the hashes of {} files found in the tree (their contents are not compared): ",
      names.size());
  for (std::size_t i = 0; i < names.size() && i < kMaxListedPaths; ++i) {
    if (i > 0) out += ", ";
    out += display::value(names[i]);
  }
  if (names.size() > kMaxListedPaths) out += fmt::format(" ... and {} more", names.size() - kMaxListedPaths);
  out += '\n';
  return out;
}

}  // namespace

TreeCheck verify_tree(std::string_view binary_hash, std::optional<std::string_view> extras, const std::string& tree,
                      const std::optional<std::string>& extra_hashes_file) {
  TreeCheck check;
  // Without extras, there are no recorded rules or files to walk by, so the check fails before
  // touching the tree.
  if (!extras) {
    check.outcome = fail("manifest has no extras to re-walk the tree with");
    return check;
  }
  Result<RecordedTreeText> recorded = read_recorded_tree_text(*extras);
  if (!recorded) {
    check.outcome = fail(std::move(recorded.error()));
    return check;
  }
  const RecordedTree& rules = recorded->rules;

  TreeInput walk;
  walk.root = tree;
  walk.include = rules.include_roots;
  walk.exempt_dirs = rules.exempt_dirs;
  walk.exempt_extensions = rules.exempt_extensions;
  walk.extra_hashes_file = extra_hashes_file;
  // The merge is built before the walk because the callback feeds it file by file during
  // hash_file_tree. No found map is kept.
  FileListMerge merge(recorded->files);
  Result<HashedTree> outcome = hash_file_tree(
      walk, [&merge](std::string_view relative, std::string_view hash_text) { merge.found(relative, hash_text); });
  if (!outcome) {
    check.outcome = fail(wrap(fmt::format("re-walk tree {}", display::path(tree)), std::move(outcome.error())));
    return check;
  }
  // The summary and the notice are written once the walk succeeds, before any comparison, so they
  // appear even when the check then fails.
  io::write_stderr(file_tree_summary(tree, *outcome));
  if (!outcome->replaced_by_extra.empty()) io::write_stderr(replaced_by_extra_hashes_notice(outcome->replaced_by_extra));
  check.file_count = outcome->file_count;
  check.replaced_by_extra_hashes = std::move(outcome->replaced_by_extra);
  // The difference, file count and replaced list are stored before the outcome is decided, so a
  // report can use them either way.
  check.difference = std::move(merge).finish();

  const std::string& tree_hash = outcome->tree_hash;
  // Only the first failing comparison is reported: the path difference, then binary_hash, then the
  // recorded tree hash, then the file count.
  if (!check.difference->empty()) {
    check.outcome = fail(tree_difference_error(*check.difference, extra_hashes_file.has_value()));
  } else if (binary_hash != tree_hash) {
    check.outcome = fail(fmt::format("binary_hash mismatch: manifest has {}, re-walked tree hashes to {}",
                                     display::value(binary_hash), tree_hash));
  } else if (rules.file_tree_hash != tree_hash) {
    check.outcome = fail(fmt::format("file_tree_hash mismatch: manifest extras have {}, re-walked tree hashes to {}",
                                     display::value(rules.file_tree_hash), tree_hash));
  } else if (rules.file_count != outcome->file_count) {
    check.outcome = fail(fmt::format("file_count mismatch: manifest extras have {}, re-walked tree has {}",
                                     rules.file_count, outcome->file_count));
  }
  return check;
}

}  // namespace novat
