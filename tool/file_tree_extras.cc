#include "tool/file_tree_extras.h"

#include "core/file_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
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
#include "tool/helper_threads.h"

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
  // O_NONBLOCK changes nothing for a regular file; it keeps a FIFO put in the
  // file's place after the walk from blocking the run.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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
  static constexpr char kDigits[] = "0123456789abcdef";
  HashOutcome out;
  out.hash_text.reserve(kHashPrefix.size() + 2 * digest.size());
  out.hash_text.append(kHashPrefix);
  for (const std::uint8_t b : digest) {
    out.hash_text.push_back(kDigits[b >> 4]);
    out.hash_text.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Hashes files on all cores while the walk is still finding them. The walk
// adds each file it reaches as a job; helper threads take jobs in the order
// they were added, and the calling thread joins them once the walk is done.
// Every job is hashed (a failure does not stop the others), so which failure
// is reported is decided afterwards, in relative-path order, by the caller.
class ParallelHasher {
 public:
  // Starts up to `helper_threads` helpers; fewer (down to none) when the
  // system refuses threads, in which case finish() does the rest.
  explicit ParallelHasher(std::size_t helper_threads)
      : threads_(start_threads(helper_threads, [this] { work(); })) {}
  // Abandons jobs not yet started and waits for the helpers.
  ~ParallelHasher() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    ready_.notify_all();
  }
  ParallelHasher(const ParallelHasher&) = delete;
  ParallelHasher& operator=(const ParallelHasher&) = delete;

  // Queues the file at `path`; returns the job's index.
  std::size_t add(std::string path) {
    std::size_t index;
    {
      std::lock_guard lock(mu_);
      index = jobs_.size();
      jobs_.push_back(Job{std::move(path), {}});
    }
    ready_.notify_one();
    return index;
  }

  // No more jobs: hashes along with the helpers until every job is done.
  void finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
    work();
    threads_.clear();  // joins
    if (thrown_) std::rethrow_exception(thrown_);
  }

  // After finish(): the outcome of job `index`.
  HashOutcome& outcome(std::size_t index) { return jobs_[index].outcome; }

 private:
  struct Job {
    std::string path;
    HashOutcome outcome;
  };

  // The next job, or nullptr once the queue is closed and drained (or stopped).
  // Jobs live in a deque, so a job's address stays valid while others are added.
  Job* take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return stopped_ || closed_ || next_ < jobs_.size(); });
    if (stopped_ || next_ == jobs_.size()) return nullptr;
    return &jobs_[next_++];
  }

  void work() {
    try {
      Sha256 hash;
      std::vector<std::uint8_t> buffer(kHashChunkBytes);
      while (Job* job = take()) job->outcome = hash_file(job->path, hash, buffer);
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!thrown_) thrown_ = std::current_exception();
      stopped_ = true;
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::size_t next_ = 0;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr thrown_;
  std::vector<std::jthread> threads_;  // last: joined before the rest is destroyed
};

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


namespace {

// Receives each regular file the walk takes: its relative path and full path.
using FileSink = std::function<void(std::string relative, std::string path)>;

// The walk of walk_file_tree, handing files to `on_file` in the order reached.
Status walk_into(const std::string& dir, const std::string& root, const ExemptSets& sets,
                 const FileSink& on_file) {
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
    on_file(std::move(relative), std::move(path));
  }
  return {};
}

}  // namespace

Status walk_file_tree(const std::string& dir, const std::string& root, const ExemptSets& sets,
                      WalkMap& walk_map) {
  return walk_into(dir, root, sets, [&walk_map](std::string relative, std::string path) {
    walk_map.insert_or_assign(std::move(relative), std::move(path));
  });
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
    auto text = read_file_bytes(extra_path);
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
  // Relative path -> hashing job of the file as last reached. A file reached
  // twice (overlapping starts) is hashed twice; the later job counts.
  std::map<std::string, std::size_t> job_of;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  ParallelHasher hasher(cores - 1);
  const FileSink add_file = [&](std::string relative, std::string path) {
    job_of.insert_or_assign(std::move(relative), hasher.add(std::move(path)));
  };
  for (const std::string& start : starts) {
    struct stat start_st {};
    if (::stat(start.c_str(), &start_st) != 0) continue;  // a missing start is skipped
    if (auto walked = walk_into(start, root, sets, add_file); !walked) return fail(walked.error());
  }
  hasher.finish();

  // The first failure in relative-path order is the one reported.
  FileMap files;
  while (!job_of.empty()) {
    auto node = job_of.extract(job_of.begin());
    HashOutcome& outcome = hasher.outcome(node.mapped());
    if (outcome.read_errno != 0) {
      return fail(fmt::format("walk_file_tree: read {}: {}", node.key(), os_error_text(outcome.read_errno)));
    }
    files.emplace_hint(files.end(), std::move(node.key()), std::move(outcome.hash_text));
  }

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
