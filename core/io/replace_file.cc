#include "core/io/replace_file.h"

#include <fcntl.h>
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

namespace novat::io {
namespace {

constexpr std::string_view kTempMarker = ".tmp-";
constexpr std::size_t kTempRandomChars = 6;
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX on Linux file systems
// Written bytes after which their writeback to the disk is started.
constexpr off_t kWritebackBytes = 4 << 20;

// The directory part of `path` ("" for a bare name, "/" for a name in the
// root) and the name after the last slash.
std::pair<std::string, std::string_view> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash == 0 ? 1 : slash), std::string_view(path).substr(slash + 1)};
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}/{}", dir, name);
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

// Creates a new file beside `final_path` under a fresh temporary name.
Result<std::pair<std::string, Fd>> create_temp_file(const std::string& final_path, FileMode mode) {
  const auto [dir, name] = split_path(final_path);
  // Keep the temporary name within NAME_MAX even when the final name is close to it.
  const std::size_t room = kMaxNameBytes - 1 - kTempMarker.size() - kTempRandomChars;
  const std::string_view stem = name.substr(0, std::min(name.size(), room));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = join(dir, fmt::format(".{}{}{}", stem, kTempMarker, random_suffix()));
    std::expected<Fd, int> opened = open_at(AT_FDCWD, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode.bits);
    if (opened) {
      Fd owned = std::move(*opened);
      if (mode.exact && ::fchmod(owned.get(), static_cast<mode_t>(mode.bits)) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(os_error(err));
      }
      return std::pair{std::move(temp), std::move(owned)};
    }
    if (opened.error() != EEXIST) return fail(os_error(opened.error()));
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
  Result<std::pair<std::string, Fd>> temp = create_temp_file(final_path, mode);
  if (!temp) return fail(std::move(temp.error()));
  // From here on the staged file owns the temporary name and removes it on failure.
  StagedFile staged(final_path, std::move(temp->first));
  Fd fd = std::move(temp->second);
  // Large content starts on its way to the disk while the rest is still
  // being made, so that the flush at the end has less left to wait for.
  off_t written = 0;
  off_t flushed = 0;
  const auto put = [&](std::string_view piece) -> Status {
    if (Status s = write_all(fd.get(), piece); !s) return s;
    written += static_cast<off_t>(piece.size());
    if (written - flushed >= kWritebackBytes) {
      (void)::sync_file_range(fd.get(), flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = written;
    }
    return {};
  };
  if (Status s = content(put); !s) return fail(std::move(s.error()));
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  if (Status s = fd.close(); !s) return fail(std::move(s.error()));
  return staged;
}

StagedFile::~StagedFile() {
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : final_path_(std::move(other.final_path_)), temp_path_(std::move(other.temp_path_)) {
  other.temp_path_.clear();
}

Status StagedFile::commit() {
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return fail(os_error(errno));
  temp_path_.clear();
  sync_directory(split_path(final_path_).first);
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
  }
  std::vector<std::string> dirs;
  for (const StagedFile& f : files) {
    std::string dir = split_path(f.final_path()).first;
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

Status write_output_file(const std::string& path, std::string_view content) {
  return write_output_file(path, [content](const PutPiece& put) { return put(content); });
}

Status write_output_file(const std::string& path, const PieceWriter& content) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return replace_file(path, content);
  Result<Fd> fd = open_file(path, O_WRONLY | O_NOCTTY);
  if (!fd) return fail(std::move(fd.error()));
  if (Status written = content([&fd](std::string_view piece) { return write_all(fd->get(), piece); }); !written) {
    return written;
  }
  return fd->close();
}

}  // namespace novat::io
