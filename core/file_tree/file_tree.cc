#include "core/file_tree/file_tree.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file_tree/file_tree_test_helper.h"
#include "core/io/paths.h"
#include "core/io/whole_file.h"
#include "core/file_tree/hash_meter.h"
#include "core/file_tree/parallel_hasher.h"
#include "core/crypto/hash_text.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/text/display.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// The files the walk took, in the order reached: relative paths in one
// buffer, each entry with the digest its file is hashed into. A relative path
// whose text differs from its bytes (a name that is not UTF-8) keeps its bytes
// right after the text, so that two files that show as one name can be told
// apart. Entries sit in a deque: they stay in place while the hashers fill
// them, and the list grows without being copied.
class WalkedFiles {
 public:
  struct Entry {
    std::size_t offset;  // in names_; tells entries apart
    std::uint32_t text_size;
    std::uint32_t raw_size;  // 0: the bytes are the text
    Sha256Digest digest;
  };

  // Takes `file`; returns where its digest goes.
  Sha256Digest* add(const FoundFile& file) {
    Entry& e = entries_.emplace_back();
    e.offset = names_.size();
    e.text_size = static_cast<std::uint32_t>(file.relative.size());
    e.raw_size = 0;
    names_.append(file.relative);
    if (file.lossy) {
      e.raw_size = static_cast<std::uint32_t>(file.raw_relative.size());
      names_.append(file.raw_relative);
    }
    return &e.digest;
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
    // Names are added in the order reached, so the offset orders equal names
    // by when they were reached.
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      const int order = text(a).compare(text(b));
      return order != 0 ? order < 0 : a.offset < b.offset;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (kept > 0 && text(entries_[kept - 1]) == text(entries_[i])) {
        const std::string_view first = raw(entries_[kept - 1]);
        const std::string_view second = raw(entries_[i]);
        if (first != second) {
          return fail(fmt::format(
              "walk_file_tree: {} and {} are both listed as {}; the tree hash cannot tell them apart",
              display::exact_name(std::min(first, second)), display::exact_name(std::max(first, second)),
              display::exact_name(text(entries_[i]))));
        }
        entries_[kept - 1] = entries_[i];
        continue;
      }
      entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    return {};
  }

  const std::deque<Entry>& entries() const { return entries_; }
  // Drops the first entry; its name stays in the buffer. The pages of
  // dropped entries go back to the system every so often, so that a large
  // list gives back its memory while the record written from it grows.
  void drop_first() {
    entries_.pop_front();
    if (++dropped_ % kEntriesPerTrim == 0) ::malloc_trim(0);
  }

 private:
  static constexpr std::size_t kEntriesPerTrim = 16 * 1024;

  std::string names_;
  std::deque<Entry> entries_;
  std::size_t dropped_ = 0;
};

using ExtraHashes = std::map<std::string, std::string>;

// Calls `listed(relative, hash_text)` for every file the tree hash lists, in
// ascending byte order of the relative path: the walked files merged with the
// extra entries, an extra entry standing in for a walked file of its name.
// With `release`, each walked file is dropped once listed, so the list shrinks
// while whatever `listed` builds grows.
template <typename Listed>
void for_each_listed(WalkedFiles& walked, const ExtraHashes* extra, bool release, Listed&& listed) {
  std::size_t next = 0;  // the next walked file, when none are dropped
  const auto more = [&] { return release ? !walked.entries().empty() : next < walked.entries().size(); };
  const auto current = [&]() -> const WalkedFiles::Entry& {
    return release ? walked.entries().front() : walked.entries()[next];
  };
  const auto advance = [&] {
    if (release) {
      walked.drop_first();
    } else {
      ++next;
    }
  };
  std::array<char, kSha256TextBytes> hash_text;
  const auto list_walked = [&] {
    const WalkedFiles::Entry& e = current();
    write_sha256_text(hash_text, e.digest);
    listed(walked.text(e), std::string_view(hash_text.data(), hash_text.size()));
    advance();
  };
  if (extra != nullptr) {
    for (const auto& [name, value] : *extra) {
      while (more() && walked.text(current()) < name) list_walked();
      if (more() && walked.text(current()) == name) advance();  // replaced
      listed(std::string_view(name), std::string_view(value));
    }
  }
  while (more()) list_walked();
}

// The walked files (sorted, one entry per path) that an extra entry of the
// same name stands in for.
std::vector<std::string> replaced_files(const WalkedFiles& walked, const ExtraHashes& extra) {
  std::vector<std::string> replaced;
  auto name = extra.begin();
  for (const WalkedFiles::Entry& e : walked.entries()) {
    const std::string_view text = walked.text(e);
    while (name != extra.end() && std::string_view(name->first) < text) ++name;
    if (name == extra.end()) break;
    if (std::string_view(name->first) == text) replaced.emplace_back(text);
  }
  return replaced;
}

std::function<void()>* g_after_walk_hook = nullptr;

}  // namespace

AfterWalkHookForTesting::AfterWalkHookForTesting(std::function<void()> hook) {
  g_after_walk_hook = new std::function<void()>(std::move(hook));
}

AfterWalkHookForTesting::~AfterWalkHookForTesting() {
  delete g_after_walk_hook;
  g_after_walk_hook = nullptr;
}

namespace {

// hash_file_tree() with the record written, or with each listed file handed
// to `listed` when there is one.
Result<HashedTree> hash_tree(const TreeInput& input, const ListedFile* listed) {
  const std::string& root = input.root;

  // The extra hashes are read and parsed first, and checked after the walk.
  std::optional<ExtraHashes> extra;
  if (input.extra_hashes_file) {
    const std::string& extra_path = *input.extra_hashes_file;
    const std::string shown = display::path(extra_path);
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
    return fail(fmt::format("walk_file_tree: {} is not a directory", display::path(root)));
  }

  ExemptSets sets;
  sets.dirs.insert(input.exempt_dirs.begin(), input.exempt_dirs.end());
  sets.extensions.insert(input.exempt_extensions.begin(), input.exempt_extensions.end());

  std::vector<std::string> starts;
  if (input.include.empty()) {
    starts.push_back(root);
  } else {
    for (const std::string& include : input.include) starts.push_back(io::join_path(root, include));
  }

  // Walk, hashing each file as it is found.
  WalkedFiles walked;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  ParallelHasher hasher(cores - 1);
  const FileSink add_file = [&](const FoundFile& file) { hasher.add(file.dir, file.name, walked.add(file)); };
  if (Status done = walk_tree(root, starts, sets, add_file); !done) return fail(std::move(done.error()));
  if (g_after_walk_hook != nullptr) (*g_after_walk_hook)();
  hasher.finish();
  progress_done();
  // Files that could not be hashed, by entry, taken before sorting moves the
  // digests.
  std::unordered_map<std::size_t, const Error*> failed;
  if (hasher.any_failed()) {
    for (const WalkedFiles::Entry& e : walked.entries()) {
      if (const Error* error = hasher.failure(&e.digest)) failed.emplace(e.offset, error);
    }
  }
  if (auto unique = walked.sort_unique(); !unique) return fail(unique.error());

  // The first failure in relative-path order is the one reported.
  if (!failed.empty()) {
    for (const WalkedFiles::Entry& e : walked.entries()) {
      if (const auto it = failed.find(e.offset); it != failed.end()) {
        return fail(fmt::format("walk_file_tree: read {}: {}", display::exact_name(walked.text(e)),
                                it->second->message()));
      }
    }
  }
  if (extra) {
    for (const auto& [name, value] : *extra) {
      if (has_line_break(name)) {
        return fail(fmt::format(
            "extra hash for {}: a name with a line feed or carriage return cannot be listed in the tree hash",
            display::exact_name(name)));
      }
      if (!is_hash_text(value)) {
        return fail(fmt::format("extra hash for {} must be sha256:<64 hex chars>, got {}", display::exact_name(name),
                                display::exact_name(value)));
      }
    }
  }

  // One pass for the count, the tree hash and the record's size; one to
  // write the record.
  const ExtraHashes* extra_hashes = extra ? &*extra : nullptr;
  std::size_t file_count = 0;
  std::size_t files_bytes = 0;
  NameHashListDigest hash;
  for_each_listed(walked, extra_hashes, false, [&](std::string_view relative, std::string_view hash_text) {
    ++file_count;
    files_bytes += TreeRecordWriter::file_member_size(relative, hash_text);
    hash.add(relative, hash_text);
  });
  if (file_count > std::numeric_limits<std::uint32_t>::max()) {
    return fail("file count overflows u32 — that's a lot of files");
  }
  HashedTree tree{hash.finish(), static_cast<std::uint32_t>(file_count), {}};
  if (extra) tree.replaced_by_extra = replaced_files(walked, *extra);
  if (listed != nullptr) {
    for_each_listed(walked, extra_hashes, true, *listed);
    return tree;
  }

  const TreeRules rules{input.include, input.exempt_dirs, input.exempt_extensions};
  TreeRecordWriter record(rules, tree.file_count, tree.tree_hash, files_bytes);
  for_each_listed(walked, extra_hashes, true,
                  [&](std::string_view relative, std::string_view hash_text) { record.add_file(relative, hash_text); });
  tree.record = std::move(record).finish();
  return tree;
}

}  // namespace

Result<HashedTree> hash_file_tree(const TreeInput& input) { return hash_tree(input, nullptr); }

Result<HashedTree> hash_file_tree(const TreeInput& input, const ListedFile& listed) {
  return hash_tree(input, &listed);
}

std::string file_tree_summary(const std::string& root, const HashedTree& tree) {
  return fmt::format("File-tree mode: walked {}, hashed {} files, tree_hash = {}\n", display::path(root),
                     tree.file_count, tree.tree_hash);
}

}  // namespace novat
