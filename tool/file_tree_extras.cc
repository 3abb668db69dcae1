#include "tool/file_tree_extras.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/hex.h"
#include "core/crypto/sha2.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/path_text.h"

namespace novat {
namespace {

constexpr std::string_view kHashPrefix = "sha256:";
// Read size per call when hashing; each hashing thread owns one such buffer.
constexpr std::size_t kHashChunkBytes = 128 * 1024;

// A directory file descriptor closed on every path.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Lexical joining: an absolute `name` replaces `base`; a separator is added
// only when `base` does not already end in one.
std::string join_path(std::string_view base, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The components of `path` as compared when stripping the root: "/" for an
// absolute path and "." for a path that starts with a "." component come
// first; then every name, with empty and "." components dropped.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) {
    out.push_back("/");
  } else if (path == "." || path.starts_with("./")) {
    out.push_back(".");
  }
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = end + 1;
  }
  return out;
}

enum class EntryKind : std::uint8_t { kOther, kDirectory, kRegular };

struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  int lookup_errno = 0;  // non-zero: looking the entry up failed
};

// One directory of the walk: its listing (taken whole, then closed) and how far
// the walk has got through it.
struct DirFrame {
  std::string path;
  std::vector<ListedEntry> entries;
  std::size_t next = 0;
  int listing_errno = 0;  // non-zero: the listing broke off after `entries`
  // The directory's own relative path ("" for the root), or nullopt when the
  // directory does not lie under the root.
  std::optional<std::string> relative;
};

// Lists the directory at `path` and looks every entry up without following
// links. The descriptor is closed before returning. A failure to read the next
// entry and a failure to look an entry up are kept in the frame so that they
// are reported at the point a depth-first walk would reach them.
Result<DirFrame> list_directory(std::string path, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = open_retrying(path.c_str(), flags);
  auto open_failure = [&](int err) {
    return fail(fmt::format("walk_file_tree: read_dir {}: {}", path_text(path), os_error_text(err)));
  };
  if (fd < 0) return open_failure(errno);
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return open_failure(err);
  }

  // In a directory the process may search, the type the listing reports is
  // the type a lookup without following links would give, so the lookup is
  // only made where the listing does not say (or where it would fail).
  const bool searchable = ::faccessat(fd, ".", X_OK, AT_EACCESS) == 0;

  DirFrame frame;
  frame.path = std::move(path);
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      frame.listing_errno = errno;
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry entry{std::string(name)};
    if (searchable && d->d_type != DT_UNKNOWN) {
      entry.kind = d->d_type == DT_DIR   ? EntryKind::kDirectory
                   : d->d_type == DT_REG ? EntryKind::kRegular
                                         : EntryKind::kOther;
      frame.entries.push_back(std::move(entry));
      continue;
    }
    struct stat st {};
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.lookup_errno = errno;
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = EntryKind::kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = EntryKind::kRegular;
    }
    frame.entries.push_back(std::move(entry));
  }
  return frame;
}

// A file is skipped when it has an extension (the bytes after the last ".",
// where a lone leading "." does not count), that extension is UTF-8 and it is
// in the exempt set.
bool has_exempt_extension(std::string_view name, const ExemptSets& sets) {
  if (sets.extensions.empty()) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return is_valid_utf8(ext) && sets.extensions.contains(ext);
}

struct HashOutcome {
  std::string hash_text;
  int read_errno = 0;
};

// Streams the file at `path` through `hash` with `buffer`.
HashOutcome hash_file(const std::string& path, Sha256& hash, std::vector<std::uint8_t>& buffer) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, errno};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      (void)hash.finish();  // start over clean for the next file
      return {{}, err};
    }
    if (got == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  const Sha256Digest digest = hash.finish();
  return {fmt::format("{}{}", kHashPrefix, hex_encode(digest)), 0};
}

// Hashes every file of the walk map into a file map, on all cores. Work is
// handed out by an atomic index in map order; once a file has failed, files
// after it in that order are no longer started. The failure reported is the
// first in map order, as a one-at-a-time run would report it.
Result<FileMap> hash_walked_files(WalkMap walk_map) {
  std::vector<const WalkMap::value_type*> items;
  items.reserve(walk_map.size());
  for (const auto& item : walk_map) items.push_back(&item);
  const std::size_t n = items.size();

  std::vector<HashOutcome> outcomes(n);
  std::atomic<std::size_t> next_index{0};
  std::atomic<std::size_t> first_failed{n};
  std::exception_ptr thrown;
  std::atomic<bool> has_thrown{false};

  auto worker = [&] {
    try {
      Sha256 hash;
      std::vector<std::uint8_t> buffer(kHashChunkBytes);
      for (;;) {
        const std::size_t i = next_index.fetch_add(1, std::memory_order_relaxed);
        if (i >= n || i > first_failed.load(std::memory_order_relaxed)) break;
        outcomes[i] = hash_file(items[i]->second, hash, buffer);
        if (outcomes[i].read_errno != 0) {
          std::size_t seen = first_failed.load(std::memory_order_relaxed);
          while (i < seen && !first_failed.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
          }
        }
      }
    } catch (...) {
      if (!has_thrown.exchange(true)) thrown = std::current_exception();
      first_failed.store(0, std::memory_order_relaxed);
    }
  };

  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min(cores, n) > 0 ? std::min(cores, n) - 1 : 0;
  {
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(worker);
    worker();
  }
  if (thrown) std::rethrow_exception(thrown);

  // The walk map's nodes become the file map's: same keys, the path replaced
  // by the hash text.
  FileMap files;
  for (std::size_t i = 0; i < n; ++i) {
    if (outcomes[i].read_errno != 0) {
      return fail(fmt::format("walk_file_tree: read {}: {}", items[i]->first,
                              os_error_text(outcomes[i].read_errno)));
    }
    auto node = walk_map.extract(walk_map.begin());
    node.mapped() = std::move(outcomes[i].hash_text);
    files.insert(files.end(), std::move(node));
  }
  return files;
}

bool is_hash_text(std::string_view value) {
  if (value.size() != kHashPrefix.size() + 2 * kSha256Bytes || !value.starts_with(kHashPrefix)) {
    return false;
  }
  return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(kHashPrefix.size()), value.end(),
                     [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
}

json::Array text_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(path_text(t));
  return out;
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Result<std::string> source_files::read_whole(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (got == 0) break;
    out.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

Status walk_file_tree(const std::string& dir, const std::string& root, const ExemptSets& sets,
                      WalkMap& walk_map) {
  const std::vector<std::string_view> root_parts = path_components(root);
  // A file's components are its directory's plus its name, so the part after
  // the root is worked out once per directory.
  auto relative_of = [&root_parts](const std::string& dir_path) -> std::optional<std::string> {
    const std::vector<std::string_view> parts = path_components(dir_path);
    if (parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
      return std::nullopt;
    }
    std::string relative;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
      if (i > root_parts.size()) relative.push_back('/');
      relative.append(path_text(parts[i]));
    }
    return relative;
  };

  std::vector<DirFrame> stack;
  auto start = list_directory(dir, /*follow_link=*/true);
  if (!start) return fail(start.error());
  start->relative = relative_of(start->path);
  stack.push_back(std::move(*start));

  while (!stack.empty()) {
    DirFrame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      if (frame.listing_errno != 0) {
        return fail(fmt::format("walk_file_tree: entry error in {}: {}", path_text(frame.path),
                                os_error_text(frame.listing_errno)));
      }
      stack.pop_back();
      continue;
    }
    const ListedEntry& entry = frame.entries[frame.next++];
    std::string path = join_path(frame.path, entry.name);
    if (entry.lookup_errno != 0) {
      return fail(fmt::format("walk_file_tree: metadata {}: {}", path_text(path),
                              os_error_text(entry.lookup_errno)));
    }

    if (entry.kind == EntryKind::kDirectory) {
      if (!sets.dirs.empty() && sets.dirs.contains(path_text(entry.name))) continue;
      auto sub = list_directory(std::move(path), /*follow_link=*/false);
      if (!sub) return fail(sub.error());
      sub->relative = relative_of(sub->path);
      stack.push_back(std::move(*sub));  // `frame` is not used after this
      continue;
    }
    if (entry.kind != EntryKind::kRegular) continue;
    if (has_exempt_extension(entry.name, sets)) continue;

    if (!frame.relative) {
      return fail(fmt::format("walk_file_tree: {} not under root {}", path_text(path), path_text(root)));
    }
    std::string relative = path_text(entry.name);
    if (!frame.relative->empty()) relative = *frame.relative + "/" + relative;
    walk_map.insert_or_assign(std::move(relative), std::move(path));
  }
  return {};
}

std::string canonical_tree_hash(const FileMap& files) {
  Sha256 hash;
  for (const auto& [relative, hash_text] : files) {
    hash.update(relative);
    hash.update(std::string_view(":"));
    hash.update(hash_text);
    hash.update(std::string_view("\n"));
  }
  return fmt::format("{}{}", kHashPrefix, hex_encode(hash.finish()));
}

Result<HashSourceOutcome> build_file_tree_extras(const cli::Sign& sign) {
  const std::string root = sign.tree.value_or(std::string());

  // The extra hashes are read and parsed first, and checked after the walk.
  std::optional<std::map<std::string, std::string>> extra;
  if (sign.tree_extra_hashes_file) {
    const std::string& extra_path = *sign.tree_extra_hashes_file;
    const std::string shown = path_text(extra_path);
    auto text = source_files::read_whole(extra_path);
    if (text && !is_valid_utf8(*text)) text = fail("file content is not valid UTF-8");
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
  sets.dirs.insert(sign.tree_exempt_dir.begin(), sign.tree_exempt_dir.end());
  sets.extensions.insert(sign.tree_exempt_ext.begin(), sign.tree_exempt_ext.end());

  std::vector<std::string> starts;
  if (sign.tree_include.empty()) {
    starts.push_back(root);
  } else {
    for (const std::string& include : sign.tree_include) starts.push_back(join_path(root, include));
  }
  WalkMap walk_map;
  for (const std::string& start : starts) {
    struct stat start_st {};
    if (::stat(start.c_str(), &start_st) != 0) continue;  // a missing start is skipped
    if (auto walked = walk_file_tree(start, root, sets, walk_map); !walked) return fail(walked.error());
  }

  auto hashed = hash_walked_files(std::move(walk_map));
  if (!hashed) return fail(hashed.error());
  FileMap files = std::move(*hashed);

  if (extra) {
    for (const auto& [name, value] : *extra) {
      if (!is_hash_text(value)) {
        return fail(fmt::format("extra hash for {} must be sha256:<64 hex chars>, got {}", name, value));
      }
    }
    for (auto& [name, value] : *extra) files.insert_or_assign(name, std::move(value));
  }

  if (files.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("file count overflows u32 — that's a lot of files");
  }
  const auto file_count = static_cast<std::uint32_t>(files.size());
  const std::string tree_hash = canonical_tree_hash(files);

  write_stderr(fmt::format("File-tree mode: walked {}, hashed {} files, tree_hash = {}\n",
                           path_text(root), file_count, tree_hash));

  std::vector<json::Member> file_members;
  file_members.reserve(files.size());
  while (!files.empty()) {
    auto node = files.extract(files.begin());
    file_members.push_back(json::Member{std::move(node.key()), json::Value(std::move(node.mapped()))});
  }

  json::Object rules;
  rules.insert_or_assign("exempt_dirs", text_array(sign.tree_exempt_dir));
  rules.insert_or_assign("exempt_extensions", text_array(sign.tree_exempt_ext));
  rules.insert_or_assign("include_roots", text_array(sign.tree_include));
  json::Object extras;
  extras.insert_or_assign("exempt_rules", std::move(rules));
  extras.insert_or_assign("file_count", file_count);
  extras.insert_or_assign("file_tree_hash", tree_hash);
  extras.insert_or_assign("files", json::Object(std::move(file_members)));
  return HashSourceOutcome{tree_hash, json::Value(std::move(extras))};
}

}  // namespace novat
