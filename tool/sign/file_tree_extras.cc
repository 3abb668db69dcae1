#include "tool/sign/file_tree_extras.h"

#include "core/file_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "core/text/utf8.h"
#include "tool/sign/helper_threads.h"
#include "tool/sign/progress.h"

namespace novat {
namespace {

constexpr std::string_view kHashPrefix = "sha256:";
// Read size per call when hashing; each hashing thread owns one such buffer.
constexpr std::size_t kHashChunkBytes = 128 * 1024;
// Directory descriptors held on the walk's way down: the deepest ones stay
// open; one further up is closed once the walk is this many levels below it,
// and opened again from its child's ".." (checked to be the same directory)
// when the walk comes back up. So a deep tree takes a bounded number of
// descriptors, and no path longer than one name is ever opened.
constexpr std::size_t kOpenDirLevels = 32;
// Files queued for hashing and not yet taken by a thread. Each holds its
// directory's descriptor; beyond this many the walk hashes one itself.
constexpr std::size_t kMaxQueuedFiles = 256;
// Buffer for one listing call.
constexpr std::size_t kListingBytes = 32 * 1024;

// An owned file descriptor, closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A directory's descriptor, shared by the walk and the queued files in it.
using SharedDir = std::shared_ptr<const Descriptor>;

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openat_retrying(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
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

bool has_line_break(std::string_view bytes) { return bytes.find_first_of("\n\r") != std::string_view::npos; }

enum class EntryKind : std::uint8_t { kOther, kDirectory, kRegular };

struct ListedEntry {
  std::size_t name_offset = 0;  // into DirFrame::names, NUL-terminated there
  std::size_t name_size = 0;
  EntryKind kind = EntryKind::kOther;
  int lookup_errno = 0;  // non-zero: looking the entry up failed
};

// One directory on the walk's way down: its listing (taken whole) and how far
// the walk has got through it, and where its own path and relative path end
// in the walk's shared buffers.
struct DirFrame {
  SharedDir dir;  // null while closed, deep in a walk
  dev_t dev = 0;  // identity, recorded when `dir` is closed
  ino_t ino = 0;
  std::string names;
  std::vector<ListedEntry> entries;
  std::size_t next = 0;
  int listing_errno = 0;  // non-zero: the listing broke off after `entries`
  std::size_t path_size = 0;
  std::size_t raw_size = 0;
  std::size_t text_size = 0;
  bool under_root = false;
  bool lossy = false;        // the relative path as text differs from its bytes
  bool line_break = false;   // the relative path holds a line feed or carriage return

  std::string_view name(const ListedEntry& e) const { return std::string_view(names).substr(e.name_offset, e.name_size); }
  const char* c_name(const ListedEntry& e) const { return names.c_str() + e.name_offset; }
};

// Lists the directory open as `dir` into `frame`, and looks up without
// following links every entry whose type the listing does not give. A failure
// to read the next entry and a failure to look an entry up are kept in the
// frame, to be reported at the point a depth-first walk reaches them.
void list_directory(int dir, DirFrame& frame, std::vector<char>& buffer) {
  // In a directory the process may search, the type the listing reports is
  // the type a lookup without following links would give, so the lookup is
  // only made where the listing does not say (or where it would fail).
  const bool searchable = ::faccessat(dir, ".", X_OK, AT_EACCESS) == 0;
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      frame.listing_errno = got < 0 ? errno : 0;
      return;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      dirent64 d;
      std::memcpy(&d, buffer.data() + at, offsetof(dirent64, d_name));
      const char* raw_name = buffer.data() + at + offsetof(dirent64, d_name);
      at += d.d_reclen;
      const std::string_view name(raw_name);
      if (name == "." || name == "..") continue;
      ListedEntry entry{frame.names.size(), name.size()};
      frame.names.append(name);
      frame.names.push_back('\0');
      if (searchable && d.d_type != DT_UNKNOWN) {
        entry.kind = d.d_type == DT_DIR   ? EntryKind::kDirectory
                     : d.d_type == DT_REG ? EntryKind::kRegular
                                          : EntryKind::kOther;
      } else {
        struct stat st {};
        if (::fstatat(dir, raw_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          entry.lookup_errno = errno;
        } else if (S_ISDIR(st.st_mode)) {
          entry.kind = EntryKind::kDirectory;
        } else if (S_ISREG(st.st_mode)) {
          entry.kind = EntryKind::kRegular;
        }
      }
      frame.entries.push_back(entry);
    }
  }
}

// A file is skipped when it has an extension (the bytes after the last ".",
// where a lone leading "." does not count), that extension is UTF-8 and it is
// in the exempt set.
bool has_exempt_extension(std::string_view name, const ExemptSets& sets) {
  if (sets.extensions.empty()) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return utf8::is_valid(ext) && sets.extensions.contains(ext);
}

// A regular file the walk takes.
struct FoundFile {
  const SharedDir& dir;        // the directory it is in, open
  std::string_view name;       // its name in `dir`, NUL-terminated
  std::string_view dir_path;   // the directory's path as reached
  std::string_view relative;   // its relative path as text
  std::string_view raw_relative;  // its relative path as bytes (== relative unless lossy)
  bool lossy = false;

  std::string path() const { return join_path(dir_path, name); }
};

// Receives each regular file the walk takes, in the order reached.
using FileSink = std::function<void(const FoundFile&)>;

// The depth-first walk below one start directory. Directories are opened
// relative to their parent's descriptor and never followed when they are
// links, so what is listed is what lies below the start, however the tree
// changes meanwhile, and however deep it is. No recursion: the way down is an
// explicit stack.
class TreeWalk {
 public:
  TreeWalk(std::string_view root, const ExemptSets& sets)
      : root_(root), root_parts_(path_components(root)), sets_(sets), buffer_(kListingBytes) {}

  Status walk(const std::string& start, const FileSink& on_file) {
    stack_.clear();
    path_ = start;
    const int fd = open_retrying(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return read_dir_failure(errno);
    DirFrame first;
    first.dir = std::make_shared<const Descriptor>(fd);
    first.path_size = path_.size();
    set_relative_from_path(first);
    list_directory(fd, first, buffer_);
    stack_.push_back(std::move(first));

    while (!stack_.empty()) {
      DirFrame& frame = stack_.back();
      if (frame.next == frame.entries.size()) {
        if (frame.listing_errno != 0) {
          return fail(fmt::format("walk_file_tree: entry error in {}: {}", path_text(path_),
                                  os_error_text(frame.listing_errno)));
        }
        if (auto up = leave_directory(); !up) return up;
        continue;
      }
      const ListedEntry& entry = frame.entries[frame.next++];
      const std::string_view name = frame.name(entry);
      if (entry.lookup_errno != 0) {
        return fail(fmt::format("walk_file_tree: metadata {}: {}", path_text(join_path(path_, name)),
                                os_error_text(entry.lookup_errno)));
      }
      if (entry.kind == EntryKind::kDirectory) {
        if (!sets_.dirs.empty() && sets_.dirs.contains(path_text(name))) continue;
        if (auto down = enter_directory(frame, entry); !down) return down;
        continue;  // `frame` is not used after this: the stack may have moved
      }
      if (entry.kind != EntryKind::kRegular) continue;
      if (has_exempt_extension(name, sets_)) continue;

      if (!frame.under_root) {
        return fail(fmt::format("walk_file_tree: {} not under root {}", path_text(join_path(path_, name)),
                                path_text(root_)));
      }
      if (frame.line_break || has_line_break(name)) {
        return fail(fmt::format(
            "walk_file_tree: {}: a name with a line feed or carriage return cannot be listed in the tree hash",
            escaped_text(join_path(path_, name))));
      }
      const bool name_lossy = !utf8::is_valid(name);
      const std::size_t raw_size = raw_.size();
      const std::size_t text_size = text_.size();
      append_component(raw_, name);
      append_component(text_, name_lossy ? path_text(name) : std::string(name));
      on_file(FoundFile{frame.dir, std::string_view(frame.c_name(entry), name.size()), path_, text_, raw_,
                        frame.lossy || name_lossy});
      raw_.resize(raw_size);
      text_.resize(text_size);
    }
    return {};
  }

 private:
  static void append_component(std::string& relative, std::string_view name) {
    if (!relative.empty()) relative.push_back('/');
    relative.append(name);
  }

  std::unexpected<Error> read_dir_failure(int err) const {
    return fail(fmt::format("walk_file_tree: read_dir {}: {}", path_text(path_), os_error_text(err)));
  }

  // The relative path of the directory at `path_`, found by stripping the
  // root's components from its own; for a start directory, and below one
  // that does not lie under the root.
  void set_relative_from_path(DirFrame& frame) {
    raw_.clear();
    const std::vector<std::string_view> parts = path_components(path_);
    frame.under_root = parts.size() >= root_parts_.size() &&
                       std::equal(root_parts_.begin(), root_parts_.end(), parts.begin());
    if (frame.under_root) {
      for (std::size_t i = root_parts_.size(); i < parts.size(); ++i) append_component(raw_, parts[i]);
    }
    text_ = path_text(raw_);
    frame.raw_size = raw_.size();
    frame.text_size = text_.size();
    frame.lossy = text_ != raw_;
    frame.line_break = has_line_break(raw_);
  }

  // Opens and lists the subdirectory `entry` of `parent` and pushes it.
  Status enter_directory(DirFrame& parent, const ListedEntry& entry) {
    const std::string_view name = parent.name(entry);
    const int fd = openat_retrying(parent.dir->get(), parent.c_name(entry),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool parent_under_root = parent.under_root;
    const bool parent_lossy = parent.lossy;
    const bool parent_line_break = parent.line_break;
    path_ = join_path(path_, name);
    if (fd < 0) return read_dir_failure(errno);

    DirFrame child;
    child.dir = std::make_shared<const Descriptor>(fd);
    child.path_size = path_.size();
    if (parent_under_root) {
      const bool name_lossy = !utf8::is_valid(name);
      append_component(raw_, name);
      append_component(text_, name_lossy ? path_text(name) : std::string(name));
      child.raw_size = raw_.size();
      child.text_size = text_.size();
      child.under_root = true;
      child.lossy = parent_lossy || name_lossy;
      child.line_break = parent_line_break || has_line_break(name);
    } else {
      set_relative_from_path(child);
    }
    list_directory(fd, child, buffer_);
    stack_.push_back(std::move(child));
    close_far_ancestor();
    return {};
  }

  // Keeps at most kOpenDirLevels directories of the stack open.
  void close_far_ancestor() {
    if (stack_.size() <= kOpenDirLevels) return;
    DirFrame& far = stack_[stack_.size() - 1 - kOpenDirLevels];
    if (!far.dir) return;
    struct stat st {};
    if (::fstat(far.dir->get(), &st) != 0) return;  // keep it open then
    far.dev = st.st_dev;
    far.ino = st.st_ino;
    far.dir.reset();  // queued files in it may still hold it
  }

  // Pops the finished directory and returns to its parent, reopening the
  // parent from the child's ".." when it was closed.
  Status leave_directory() {
    DirFrame done = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty()) return {};
    DirFrame& parent = stack_.back();
    path_.resize(parent.path_size);
    if (parent.under_root) {
      raw_.resize(parent.raw_size);
      text_.resize(parent.text_size);
    } else {
      set_relative_from_path(parent);
    }
    if (parent.dir) return {};
    const int fd = openat_retrying(done.dir->get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return read_dir_failure(errno);
    parent.dir = std::make_shared<const Descriptor>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_dir_failure(errno);
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) {
      return fail(fmt::format("walk_file_tree: read_dir {}: the directory was moved during the walk",
                              path_text(path_)));
    }
    return {};
  }

  std::string_view root_;
  std::vector<std::string_view> root_parts_;
  const ExemptSets& sets_;
  std::vector<char> buffer_;
  std::vector<DirFrame> stack_;
  std::string path_;  // the current directory's path as reached
  std::string raw_;   // its relative path, bytes
  std::string text_;  // its relative path, text
};

// What hashing one file gave: its digest, or the failure.
struct HashOutcome {
  Sha256Digest digest{};
  int error = 0;  // errno of the failure, kReplaced, or 0
};

// The file found by the walk was no longer a regular file when opened (a
// symbolic link, a directory, a FIFO or a device had taken its place).
constexpr int kReplaced = -1;

std::string failure_text(int error) {
  if (error == kReplaced) return "no longer a regular file (replaced during the walk)";
  return os_error_text(error);
}

// Hashes the file `name` in the directory `dir` through `hash` with `buffer`.
// The file is opened relative to its directory without following a link, and
// must be a regular file once open.
HashOutcome hash_file(const Descriptor& dir, const char* name, Sha256& hash, std::vector<std::uint8_t>& buffer) {
  // O_NONBLOCK changes nothing for a regular file; it keeps a FIFO put in the
  // file's place from blocking the open.
  const int fd = openat_retrying(dir.get(), name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {{}, errno == ELOOP ? kReplaced : errno};
  const Descriptor file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {{}, errno};
  if (!S_ISREG(st.st_mode)) return {{}, kReplaced};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      (void)hash.finish();  // start over clean for the next file
      return {{}, err};
    }
    if (got == 0) break;
    hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    progress_add_bytes(static_cast<std::uint64_t>(got));
  }
  progress_add_file();
  return {hash.finish(), 0};
}

std::string hash_text_of(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(kHashPrefix.size() + 2 * digest.size());
  out.append(kHashPrefix);
  for (const std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Hashes files on all cores while the walk is still finding them. The walk
// adds each file it reaches as a job; helper threads take jobs in the order
// they were added, and the calling thread joins them once the walk is done
// (and takes one itself whenever kMaxQueuedFiles are waiting). Every job is
// hashed (a failure does not stop the others), so which failure is reported
// is decided afterwards, in relative-path order, by the caller.
class ParallelHasher {
 public:
  // Starts up to `helper_threads` helpers; fewer (down to none) when the
  // system refuses threads, in which case the calling thread does the rest.
  explicit ParallelHasher(std::size_t helper_threads)
      : own_buffer_(kHashChunkBytes), threads_(start_threads(helper_threads, [this] { work(); })) {}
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

  // Queues the file `name` in `dir`; returns the job's index.
  std::size_t add(SharedDir dir, std::string_view name) {
    std::size_t index;
    std::optional<Job> overflow;
    {
      std::lock_guard lock(mu_);
      index = outcomes_.size();
      outcomes_.emplace_back();
      queue_.push_back(Job{std::move(dir), std::string(name), &outcomes_.back()});
      if (queue_.size() > kMaxQueuedFiles) {
        overflow.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (overflow) {
      run(*overflow, own_hash_, own_buffer_);
    } else {
      ready_.notify_one();
    }
    return index;
  }

  // No more jobs: hashes along with the helpers until every job is done.
  void finish() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
    while (std::optional<Job> job = take()) run(*job, own_hash_, own_buffer_);
    threads_.clear();  // joins
    if (thrown_) std::rethrow_exception(thrown_);
  }

  // After finish(): the outcome of job `index`.
  const HashOutcome& outcome(std::size_t index) const { return outcomes_[index]; }

 private:
  struct Job {
    SharedDir dir;
    std::string name;
    HashOutcome* outcome;  // in outcomes_, whose elements never move
  };

  static void run(Job& job, Sha256& hash, std::vector<std::uint8_t>& buffer) {
    *job.outcome = hash_file(*job.dir, job.name.c_str(), hash, buffer);
  }

  // The next job, or nullopt once the queue is closed and drained (or stopped).
  std::optional<Job> take() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return stopped_ || closed_ || !queue_.empty(); });
    if (stopped_ || queue_.empty()) return std::nullopt;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    return job;
  }

  void work() {
    try {
      Sha256 hash;
      std::vector<std::uint8_t> buffer(kHashChunkBytes);
      while (std::optional<Job> job = take()) run(*job, hash, buffer);
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!thrown_) thrown_ = std::current_exception();
      stopped_ = true;
      ready_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::deque<HashOutcome> outcomes_;
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr thrown_;
  Sha256 own_hash_;  // the calling thread's
  std::vector<std::uint8_t> own_buffer_;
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

// The canonical tree hash, fed one entry at a time in map order.
class TreeHash {
 public:
  void add(std::string_view relative, std::string_view hash_text) {
    hash_.update(relative);
    hash_.update(std::string_view(":"));
    hash_.update(hash_text);
    hash_.update(std::string_view("\n"));
  }
  std::string finish() { return fmt::format("{}{}", kHashPrefix, hex_encode(hash_.finish())); }

 private:
  Sha256 hash_;
};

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

Status walk_file_tree(const std::string& dir, const std::string& root, const ExemptSets& sets,
                      WalkMap& walk_map) {
  TreeWalk walk(root, sets);
  return walk.walk(dir, [&walk_map](const FoundFile& file) {
    walk_map.insert_or_assign(std::string(file.relative), file.path());
  });
}

std::string canonical_tree_hash(const FileMap& files) {
  TreeHash hash;
  for (const auto& [relative, hash_text] : files) hash.add(relative, hash_text);
  return hash.finish();
}

Result<HashSourceOutcome> build_file_tree_extras(const cli::Sign& sign) {
  const std::string root = sign.tree.value_or(std::string());

  // The extra hashes are read and parsed first, and checked after the walk.
  std::optional<std::map<std::string, std::string>> extra;
  if (sign.tree_extra_hashes_file) {
    const std::string& extra_path = *sign.tree_extra_hashes_file;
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
  sets.dirs.insert(sign.tree_exempt_dir.begin(), sign.tree_exempt_dir.end());
  sets.extensions.insert(sign.tree_exempt_ext.begin(), sign.tree_exempt_ext.end());

  std::vector<std::string> starts;
  if (sign.tree_include.empty()) {
    starts.push_back(root);
  } else {
    for (const std::string& include : sign.tree_include) starts.push_back(join_path(root, include));
  }

  // Walk, hashing each file as it is found.
  WalkedFiles walked;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  ParallelHasher hasher(cores - 1);
  TreeWalk walk(root, sets);
  const FileSink add_file = [&](const FoundFile& file) { walked.add(file, hasher.add(file.dir, file.name)); };
  for (const std::string& start : starts) {
    struct stat start_st {};
    if (::stat(start.c_str(), &start_st) != 0) continue;  // a missing start is skipped
    if (auto done = walk.walk(start, add_file); !done) return fail(done.error());
  }
  if (g_after_walk_hook != nullptr) (*g_after_walk_hook)();
  hasher.finish();
  progress_done();
  if (auto unique = walked.sort_unique(); !unique) return fail(unique.error());

  // The file map: walked files in relative-path order, the first failure in
  // that order reported, merged with the extra entries.
  std::vector<json::Member> file_members;
  file_members.reserve(walked.entries().size() + (extra ? extra->size() : 0));
  for (const WalkedFiles::Entry& e : walked.entries()) {
    const HashOutcome& outcome = hasher.outcome(e.job);
    if (outcome.error != 0) {
      return fail(fmt::format("walk_file_tree: read {}: {}", walked.text(e), failure_text(outcome.error)));
    }
    file_members.push_back(json::Member{std::string(walked.text(e)), json::Value(hash_text_of(outcome.digest))});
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
  TreeHash hash;
  for (const json::Member& m : file_members) hash.add(m.name, m.value.as_string());
  const std::string tree_hash = hash.finish();

  write_stderr(fmt::format("File-tree mode: walked {}, hashed {} files, tree_hash = {}\n",
                           path_text(root), file_count, tree_hash));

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
