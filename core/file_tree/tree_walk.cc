#include "core/file_tree/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/io/paths.h"
#include "core/text/display.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// Directory descriptors held on the walk's way down: the deepest ones stay
// open; one further up is closed once the walk is this many levels below it,
// and opened again from its child's ".." (checked to be the same directory)
// when the walk comes back up. So a deep tree takes a bounded number of
// descriptors, and no path longer than one name is ever opened.
constexpr std::size_t kOpenDirLevels = 32;
// Buffer for one listing call.
constexpr std::size_t kListingBytes = 32 * 1024;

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
    std::expected<io::Fd, int> opened = io::open_at(AT_FDCWD, start.c_str(), O_RDONLY | O_DIRECTORY);
    if (!opened) return read_dir_failure(opened.error());
    DirFrame first;
    first.dir = std::make_shared<const io::Fd>(std::move(*opened));
    first.path_size = path_.size();
    set_relative_from_path(first);
    list_directory(first.dir->get(), first, buffer_);
    stack_.push_back(std::move(first));

    while (!stack_.empty()) {
      DirFrame& frame = stack_.back();
      if (frame.next == frame.entries.size()) {
        if (frame.listing_errno != 0) {
          return fail(fmt::format("walk_file_tree: entry error in {}: {}", display::path(path_),
                                  os_error_text(frame.listing_errno)));
        }
        if (auto up = leave_directory(); !up) return up;
        continue;
      }
      const ListedEntry& entry = frame.entries[frame.next++];
      const std::string_view name = frame.name(entry);
      if (entry.lookup_errno != 0) {
        return fail(fmt::format("walk_file_tree: metadata {}: {}", display::path(io::join_path(path_, name)),
                                os_error_text(entry.lookup_errno)));
      }
      if (entry.kind == EntryKind::kDirectory) {
        if (!sets_.dirs.empty() && sets_.dirs.contains(utf8::lossy(name))) continue;
        if (auto down = enter_directory(frame, entry); !down) return down;
        continue;  // `frame` is not used after this: the stack may have moved
      }
      if (entry.kind != EntryKind::kRegular) continue;
      if (has_exempt_extension(name, sets_)) continue;

      if (!frame.under_root) {
        return fail(fmt::format("walk_file_tree: {} not under root {}", display::path(io::join_path(path_, name)),
                                display::path(root_)));
      }
      if (frame.line_break || has_line_break(name)) {
        return fail(fmt::format(
            "walk_file_tree: {}: a name with a line feed or carriage return cannot be listed in the tree hash",
            display::exact_name(io::join_path(path_, name))));
      }
      const bool name_lossy = !utf8::is_valid(name);
      const std::size_t raw_size = raw_.size();
      const std::size_t text_size = text_.size();
      append_component(raw_, name);
      append_component(text_, name_lossy ? utf8::lossy(name) : std::string(name));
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
    return fail(fmt::format("walk_file_tree: read_dir {}: {}", display::path(path_), os_error_text(err)));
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
    text_ = utf8::lossy(raw_);
    frame.raw_size = raw_.size();
    frame.text_size = text_.size();
    frame.lossy = text_ != raw_;
    frame.line_break = has_line_break(raw_);
  }

  // Opens and lists the subdirectory `entry` of `parent` and pushes it.
  Status enter_directory(DirFrame& parent, const ListedEntry& entry) {
    const std::string_view name = parent.name(entry);
    std::expected<io::Fd, int> opened =
        io::open_at(parent.dir->get(), parent.c_name(entry), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    const bool parent_under_root = parent.under_root;
    const bool parent_lossy = parent.lossy;
    const bool parent_line_break = parent.line_break;
    path_ = io::join_path(path_, name);
    if (!opened) return read_dir_failure(opened.error());

    DirFrame child;
    child.dir = std::make_shared<const io::Fd>(std::move(*opened));
    child.path_size = path_.size();
    if (parent_under_root) {
      const bool name_lossy = !utf8::is_valid(name);
      append_component(raw_, name);
      append_component(text_, name_lossy ? utf8::lossy(name) : std::string(name));
      child.raw_size = raw_.size();
      child.text_size = text_.size();
      child.under_root = true;
      child.lossy = parent_lossy || name_lossy;
      child.line_break = parent_line_break || has_line_break(name);
    } else {
      set_relative_from_path(child);
    }
    list_directory(child.dir->get(), child, buffer_);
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
    std::expected<io::Fd, int> opened = io::open_at(done.dir->get(), "..", O_RDONLY | O_DIRECTORY);
    if (!opened) return read_dir_failure(opened.error());
    parent.dir = std::make_shared<const io::Fd>(std::move(*opened));
    struct stat st {};
    if (::fstat(parent.dir->get(), &st) != 0) return read_dir_failure(errno);
    if (st.st_dev != parent.dev || st.st_ino != parent.ino) {
      return fail(fmt::format("walk_file_tree: read_dir {}: the directory was moved during the walk",
                              display::path(path_)));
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

}  // namespace

bool has_line_break(std::string_view bytes) { return bytes.find_first_of("\n\r") != std::string_view::npos; }

std::string FoundFile::path() const { return io::join_path(dir_path, name); }

Status walk_tree(const std::string& root, std::span<const std::string> starts, const ExemptSets& sets,
                 const FileSink& on_file) {
  TreeWalk walk(root, sets);
  for (const std::string& start : starts) {
    struct stat start_st {};
    if (::stat(start.c_str(), &start_st) != 0) continue;  // a missing start is skipped
    if (auto done = walk.walk(start, on_file); !done) return done;
  }
  return {};
}

Status walk_file_tree(const std::string& dir, const std::string& root, const ExemptSets& sets,
                      WalkMap& walk_map) {
  TreeWalk walk(root, sets);
  return walk.walk(dir, [&walk_map](const FoundFile& file) {
    walk_map.insert_or_assign(std::string(file.relative), file.path());
  });
}

}  // namespace novat
