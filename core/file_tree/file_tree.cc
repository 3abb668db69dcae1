#include "core/file_tree/file_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/file_tree/hash_meter.h"
#include "core/file_tree/parallel_hasher.h"
#include "core/hash_text.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/path_text.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// The files the walk took, in the order reached: relative paths in one
// buffer, each with its hashing job. A relative path whose text differs from
// its bytes (a name that is not UTF-8) keeps its bytes right after the text,
// so that two files that show as one name can be told apart.
class WalkedFiles {
 public:
  struct Entry {
    std::size_t offset;
    std::uint32_t text_size;
    std::uint32_t raw_size;  // 0: the bytes are the text
    std::size_t job;
  };

  void add(const FoundFile& file, std::size_t job) {
    Entry e{names_.size(), static_cast<std::uint32_t>(file.relative.size()), 0, job};
    names_.append(file.relative);
    if (file.lossy) {
      e.raw_size = static_cast<std::uint32_t>(file.raw_relative.size());
      names_.append(file.raw_relative);
    }
    entries_.push_back(e);
  }

  std::string_view text(const Entry& e) const { return std::string_view(names_).substr(e.offset, e.text_size); }
  std::string_view raw(const Entry& e) const {
    if (e.raw_size == 0) return text(e);
    return std::string_view(names_).substr(e.offset + e.text_size, e.raw_size);
  }

  // Sorts by relative path and keeps one entry per path: the one reached last
  // when the same file was reached twice (overlapping starts). Fails when two
  // different files show as the same relative path.
  Status sort_unique() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const Entry& a, const Entry& b) { return text(a) < text(b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (kept > 0 && text(entries_[kept - 1]) == text(entries_[i])) {
        const std::string_view first = raw(entries_[kept - 1]);
        const std::string_view second = raw(entries_[i]);
        if (first != second) {
          return fail(fmt::format(
              "walk_file_tree: {} and {} are both listed as {}; the tree hash cannot tell them apart",
              escaped_text(std::min(first, second)), escaped_text(std::max(first, second)),
              escaped_text(text(entries_[i]))));
        }
        entries_[kept - 1] = entries_[i];
        continue;
      }
      entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    return {};
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::string names_;
  std::vector<Entry> entries_;
};

std::function<void()>* g_after_walk_hook = nullptr;

}  // namespace

AfterWalkHookForTesting::AfterWalkHookForTesting(std::function<void()> hook) {
  g_after_walk_hook = new std::function<void()>(std::move(hook));
}

AfterWalkHookForTesting::~AfterWalkHookForTesting() {
  delete g_after_walk_hook;
  g_after_walk_hook = nullptr;
}

Result<HashSourceOutcome> hash_file_tree(const TreeInput& input) {
  const std::string& root = input.root;

  // The extra hashes are read and parsed first, and checked after the walk.
  std::optional<std::map<std::string, std::string>> extra;
  if (input.extra_hashes_file) {
    const std::string& extra_path = *input.extra_hashes_file;
    const std::string shown = path_text(extra_path);
    auto text = read_file_bytes(extra_path);
    if (text && !utf8::is_valid(*text)) text = fail("file content is not valid UTF-8");
    if (!text) return fail(wrap(fmt::format("read extra hashes file at {}", shown), text.error()));
    extra.emplace();
    if (auto st = json::read_document(*text, json::string_map(*extra)); !st) {
      return fail(wrap(
          fmt::format("parse extra hashes JSON at {} (expected object of path → sha256:hex)", shown),
          st.error()));
    }
  }

  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(fmt::format("walk_file_tree: {} is not a directory", path_text(root)));
  }

  ExemptSets sets;
  sets.dirs.insert(input.exempt_dirs.begin(), input.exempt_dirs.end());
  sets.extensions.insert(input.exempt_extensions.begin(), input.exempt_extensions.end());

  std::vector<std::string> starts;
  if (input.include.empty()) {
    starts.push_back(root);
  } else {
    for (const std::string& include : input.include) starts.push_back(join_path(root, include));
  }

  // Walk, hashing each file as it is found.
  WalkedFiles walked;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  ParallelHasher hasher(cores - 1);
  const FileSink add_file = [&](const FoundFile& file) { walked.add(file, hasher.add(file.dir, file.name)); };
  if (Status done = walk_tree(root, starts, sets, add_file); !done) return fail(std::move(done.error()));
  if (g_after_walk_hook != nullptr) (*g_after_walk_hook)();
  hasher.finish();
  progress_done();
  if (auto unique = walked.sort_unique(); !unique) return fail(unique.error());

  // The file map: walked files in relative-path order, the first failure in
  // that order reported, merged with the extra entries.
  std::vector<json::Member> file_members;
  file_members.reserve(walked.entries().size() + (extra ? extra->size() : 0));
  for (const WalkedFiles::Entry& e : walked.entries()) {
    const Result<Sha256Digest>& outcome = hasher.outcome(e.job);
    if (!outcome) return fail(fmt::format("walk_file_tree: read {}: {}", walked.text(e), outcome.error().message()));
    file_members.push_back(json::Member{std::string(walked.text(e)), json::Value(sha256_text(*outcome))});
  }
  if (extra) {
    for (const auto& [name, value] : *extra) {
      if (has_line_break(name)) {
        return fail(fmt::format(
            "extra hash for {}: a name with a line feed or carriage return cannot be listed in the tree hash",
            escaped_text(name)));
      }
      if (!is_hash_text(value)) {
        return fail(fmt::format("extra hash for {} must be sha256:<64 hex chars>, got {}", name, value));
      }
    }
    std::vector<json::Member> merged;
    merged.reserve(file_members.size() + extra->size());
    auto walked_it = file_members.begin();
    for (auto& [name, value] : *extra) {
      while (walked_it != file_members.end() && walked_it->name < name) merged.push_back(std::move(*walked_it++));
      if (walked_it != file_members.end() && walked_it->name == name) ++walked_it;  // replaced
      merged.push_back(json::Member{name, json::Value(std::move(value))});
    }
    while (walked_it != file_members.end()) merged.push_back(std::move(*walked_it++));
    file_members = std::move(merged);
  }

  if (file_members.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("file count overflows u32 — that's a lot of files");
  }
  const auto file_count = static_cast<std::uint32_t>(file_members.size());
  NameHashListDigest hash;
  for (const json::Member& m : file_members) hash.add(m.name, m.value.as_string());
  const std::string tree_hash = hash.finish();

  const TreeRules rules{input.include, input.exempt_dirs, input.exempt_extensions};
  return HashSourceOutcome{tree_hash, file_tree_record(rules, file_count, tree_hash, std::move(file_members))};
}

std::string file_tree_summary(const std::string& root, const HashSourceOutcome& outcome) {
  const json::Value* count = outcome.extras.find("file_count");
  return fmt::format("File-tree mode: walked {}, hashed {} files, tree_hash = {}\n", path_text(root),
                     count != nullptr ? count->as_unsigned() : 0, outcome.binary_hash);
}

}  // namespace novat
