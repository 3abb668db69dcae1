#include "core/io/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/io/paths.h"

namespace novat::io {
namespace {

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on Linux file systems
// No file this program creates may be written by its group or by others.
constexpr unsigned kNeverWritableByOthers = 0022;
// Written bytes after which their writeback to the disk is started.
constexpr off_t kWritebackBytes = 4 << 20;

// split_path() with the directory part as a string, for the calls that take
// one ("" for a bare name).
std::pair<std::string, std::string_view> dir_and_name(const std::string& path) {
  const PathParts parts = split_path(path);
  return {std::string(parts.dir), parts.name};
}

// Characters that make temporary names unlikely to clash; O_EXCL, not this,
// is what keeps two writers apart.
std::string random_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  std::array<std::uint8_t, kTempRandomChars> noise{};
  if (::getrandom(noise.data(), noise.size(), GRND_NONBLOCK) != static_cast<ssize_t>(noise.size())) {
    std::uint64_t mix = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& b : noise) {
      b = static_cast<std::uint8_t>(mix);
      mix = mix >> 8 | mix << 56;
    }
  }
  std::string out;
  for (std::uint8_t b : noise) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

// Flushes the directory entry of a completed rename. Best effort: the file is
// complete and in place already.
void sync_directory(const std::string& dir) {
  std::expected<Fd, int> fd = open_at(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd) return;
  (void)::fsync(fd->get());
}

// The name stem of temporary files for `name`, kept so that the temporary name
// stays within NAME_MAX even when the final name is close to it.
std::string_view temp_stem(std::string_view name) {
  const std::size_t room = kMaxNameBytes - 1 - kTempMarker.size() - kTempRandomChars;
  return name.substr(0, std::min(name.size(), room));
}

std::string temp_name_for(const std::string& dir, std::string_view name) {
  return join_path(dir, fmt::format(".{}{}{}", temp_stem(name), kTempMarker, random_suffix()));
}

// Gives a new file the owner, group and permission bits asked for. The owner
// and group are best effort: a process may only give its files away so far.
Status set_mode(int fd, FileMode mode) {
  if (mode.owner || mode.group) {
    const uid_t owner = mode.owner ? *mode.owner : static_cast<uid_t>(-1);
    const gid_t group = mode.group ? *mode.group : static_cast<gid_t>(-1);
    // Where the owner cannot be given, the group alone may still be; where
    // neither can, the file stays this process's own.
    if (::fchown(fd, owner, group) != 0 && mode.group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
      errno = 0;
    }
  }
  // After fchown, which may clear set-id bits.
  if (mode.exact && ::fchmod(fd, static_cast<mode_t>(mode.bits)) != 0) return fail(os_error(errno));
  return {};
}

// Whether /proc can give a name to an unnamed file (linkat through
// /proc/self/fd).
bool proc_fd_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// A new file beside `final_path`, locked (flock) for as long as this process
// holds it, so that remove_stale_temporaries() tells it from the leftover of a
// killed run. Where the file system allows it the file has no name yet
// (O_TMPFILE): a kill while it is written leaves nothing behind. Returns the
// temporary name when it has one.
Result<std::pair<std::string, Fd>> create_temp_file(const std::string& final_path, FileMode mode) {
  const auto [dir, name] = dir_and_name(final_path);
  const unsigned bits = mode.exact ? mode.bits : (mode.bits & ~kNeverWritableByOthers);
  if (proc_fd_available()) {
    std::expected<Fd, int> unnamed = open_at(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY, bits);
    if (unnamed) {
      Fd owned = std::move(*unnamed);
      (void)::flock(owned.get(), LOCK_EX);
      if (Status s = set_mode(owned.get(), mode); !s) return fail(std::move(s.error()));
      return std::pair{std::string(), std::move(owned)};
    }
    // Without O_TMPFILE support the file is created under its temporary name.
    if (unnamed.error() != EOPNOTSUPP && unnamed.error() != EISDIR && unnamed.error() != EINVAL) {
      return fail(os_error(unnamed.error()));
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name_for(dir, name);
    std::expected<Fd, int> opened = open_at(AT_FDCWD, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, bits);
    if (opened) {
      Fd owned = std::move(*opened);
      (void)::flock(owned.get(), LOCK_EX);
      if (Status s = set_mode(owned.get(), mode); !s) {
        ::unlink(temp.c_str());
        return fail(std::move(s.error()));
      }
      return std::pair{std::move(temp), std::move(owned)};
    }
    if (opened.error() != EEXIST) return fail(os_error(opened.error()));
  }
  return fail(os_error(EEXIST));
}

// Gives the unnamed file open as `fd` a fresh temporary name beside
// `final_path`.
Result<std::string> name_temp_file(int fd, const std::string& final_path) {
  const auto [dir, name] = dir_and_name(final_path);
  const std::string proc_path = fmt::format("/proc/self/fd/{}", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name_for(dir, name);
    if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return temp;
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

int exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace

Result<StagedFile> StagedFile::write(const std::string& final_path, std::string_view content, FileMode mode) {
  return write(final_path, [content](const PutPiece& put) { return put(content); }, mode);
}

Result<StagedFile> StagedFile::write(const std::string& final_path, const PieceWriter& content, FileMode mode) {
  remove_stale_temporaries(final_path);
  Result<std::pair<std::string, Fd>> temp = create_temp_file(final_path, mode);
  if (!temp) return fail(std::move(temp.error()));
  // From here on the staged file owns the temporary file and removes it on failure.
  StagedFile staged(final_path, std::move(temp->first), std::move(temp->second));
  const int fd = staged.fd_.get();
  // Large content starts on its way to the disk while the rest is still
  // being made, so that the flush at the end has less left to wait for.
  off_t written = 0;
  off_t flushed = 0;
  const auto put = [&](std::string_view piece) -> Status {
    if (Status s = write_all(fd, piece); !s) return s;
    written += static_cast<off_t>(piece.size());
    if (written - flushed >= kWritebackBytes) {
      (void)::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = written;
    }
    return {};
  };
  if (Status s = content(put); !s) return fail(std::move(s.error()));
  if (::fsync(fd) != 0) return fail(os_error(errno));
  if (staged.temp_path_.empty()) {
    Result<std::string> named = name_temp_file(fd, final_path);
    if (!named) return fail(std::move(named.error()));
    staged.temp_path_ = std::move(*named);
  }
  return staged;
}

StagedFile::~StagedFile() {
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : final_path_(std::move(other.final_path_)), temp_path_(std::move(other.temp_path_)), fd_(std::move(other.fd_)) {
  other.temp_path_.clear();
}

Status StagedFile::commit() {
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return fail(os_error(errno));
  temp_path_.clear();
  // The lock goes once the name is no longer a temporary one.
  if (Status s = fd_.close(); !s) return s;
  sync_directory(dir_and_name(final_path_).first);
  return {};
}

std::expected<void, CommitFailure> commit_together(std::span<StagedFile> files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat st {};
    if (::lstat(files[i].final_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return std::unexpected(CommitFailure{i, os_error(EISDIR)});
    }
  }

  // How each file got into place, for undoing.
  enum class Done { kExchanged, kCreated, kRenamed };
  std::vector<Done> done;
  done.reserve(files.size());
  auto undo = [&] {
    for (std::size_t j = done.size(); j-- > 0;) {
      const StagedFile& f = files[j];
      if (done[j] == Done::kExchanged) {
        (void)exchange(f.temp_path(), f.final_path());
      } else if (done[j] == Done::kCreated) {
        (void)::rename(f.final_path().c_str(), f.temp_path().c_str());
      }
    }
  };

  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& temp = files[i].temp_path();
    const std::string& final_path = files[i].final_path();
    int err = exchange(temp, final_path);
    Done how = Done::kExchanged;
    if (err == ENOENT) {
      // Nothing at the final name yet.
      how = Done::kCreated;
      err = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
      if (err == EEXIST) {
        how = Done::kExchanged;
        err = exchange(temp, final_path);
      }
    }
    if (err == EINVAL || err == ENOSYS) {
      // No atomic exchange on this file system: a plain rename, which cannot be undone.
      how = Done::kRenamed;
      err = ::rename(temp.c_str(), final_path.c_str()) == 0 ? 0 : errno;
    }
    if (err != 0) {
      undo();
      return std::unexpected(CommitFailure{i, os_error(err)});
    }
    done.push_back(how);
  }

  // The temporary names of exchanged files now hold the previous files.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (done[i] == Done::kExchanged) ::unlink(files[i].temp_path().c_str());
    files[i].temp_path_.clear();
    (void)files[i].fd_.close();
  }
  std::vector<std::string> dirs;
  for (const StagedFile& f : files) {
    std::string dir = dir_and_name(f.final_path()).first;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  for (const std::string& dir : dirs) sync_directory(dir);
  return {};
}

Status replace_file(const std::string& path, std::string_view content, FileMode mode) {
  return replace_file(path, [content](const PutPiece& put) { return put(content); }, mode);
}

Status replace_file(const std::string& path, const PieceWriter& content, FileMode mode) {
  Result<StagedFile> staged = StagedFile::write(path, content, mode);
  if (!staged) return fail(std::move(staged.error()));
  return staged->commit();
}

void remove_stale_temporaries(const std::string& final_path) {
  const auto [dir, name] = dir_and_name(final_path);
  std::expected<Fd, int> dir_fd = open_at(AT_FDCWD, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dir_fd) return;
  const std::string prefix = fmt::format(".{}{}", temp_stem(name), kTempMarker);
  const int listing_fd = ::dup(dir_fd->get());
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name.size() != prefix.size() + kTempRandomChars || !entry_name.starts_with(prefix)) continue;
    candidates.emplace_back(entry_name);
  }
  ::closedir(listing);
  for (const std::string& candidate : candidates) {
    std::expected<Fd, int> fd =
        open_at(dir_fd->get(), candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!fd) continue;
    struct stat held {};
    struct stat named {};
    // Another user's file is not this process's to remove; a file locked by a
    // living writer is still being written.
    if (::fstat(fd->get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name may have been committed or reused since it was opened.
    if (::fstatat(dir_fd->get(), candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      continue;
    }
    (void)::unlinkat(dir_fd->get(), candidate.c_str(), 0);
  }
}

namespace {

// The descriptor that a descriptor path names: /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N or /proc/<this process>/fd/N.
std::optional<int> descriptor_path(std::string_view path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string own = fmt::format("/proc/{}/fd/", ::getpid());
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int fd = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      fd = fd * 10 + (c - '0');
    }
    return fd;
  }
  return std::nullopt;
}

// `path` with every symbolic link in its last component followed: the path of
// what the link chain ends at (which need not exist).
Result<std::string> follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(4096, '\0');
    const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got < 0) return fail(os_error(errno));
    if (static_cast<std::size_t>(got) >= target.size()) return fail(os_error(ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(got));
    path = join_path(split_path(path).dir, target);
  }
  return fail(os_error(ELOOP));
}

Status write_in_place(const std::string& path, int flags, const PieceWriter& content) {
  Result<Fd> fd = open_file(path, O_WRONLY | O_NOCTTY | flags);
  if (!fd) return fail(std::move(fd.error()));
  if (Status written = content([&fd](std::string_view piece) { return write_all(fd->get(), piece); }); !written) {
    return written;
  }
  return fd->close();
}

}  // namespace

Status write_output_file(const std::string& path, std::string_view content) {
  return write_output_file(path, [content](const PutPiece& put) { return put(content); });
}

Status write_output_file(const std::string& path, const PieceWriter& content) {
  if (std::optional<int> fd = descriptor_path(path)) {
    return content([fd](std::string_view piece) { return write_all(*fd, piece); });
  }
  Result<std::string> target = follow_links(path);
  if (!target) return fail(std::move(target.error()));
  struct stat st {};
  if (::lstat(target->c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(os_error(errno));
    return replace_file(*target, content);
  }
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return write_in_place(*target, 0, content);
  // A directory the user may not add to, holding a file the user may write.
  const std::string dir = dir_and_name(*target).first;
  if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES &&
      ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) == 0) {
    return write_in_place(*target, O_TRUNC, content);
  }
  FileMode keep(st.st_mode & 07777, true);
  keep.owner = st.st_uid;
  keep.group = st.st_gid;
  Result<StagedFile> staged = StagedFile::write(*target, content, keep);
  if (!staged) return fail(std::move(staged.error()));
  return staged->commit();
}

}  // namespace novat::io
