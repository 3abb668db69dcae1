// Replacing files so that a reader (or a crash, a kill, a full disk) never
// sees a half-written one: the new content goes into a new file in the same
// directory, is flushed to disk, and is renamed over the final name. Whatever
// stood at the final name before (a file, a hard link, a symbolic link) is
// replaced as a directory entry and never written into, and is left untouched
// when anything fails.
//
//   (unnamed)                created with O_TMPFILE and locked (flock), so a
//                            kill while it is written leaves nothing; where the
//                            file system cannot, created under the name below
//                            with O_CREAT | O_EXCL | O_NOFOLLOW instead
//                            written, fsync()ed
//   dir/.<name>.tmp-XXXXXX   the complete file linked under its temporary name,
//                            still locked
//   rename -> dir/<name>     atomic; then the lock goes and dir is fsync()ed
//
// A temporary name whose file nobody holds locked is the leftover of a run
// that was killed; the next write of the same final name removes it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error.h"
#include "core/io/fd.h"

namespace novat::io {

// The permission bits of a new file: `bits` less the umask and never writable
// by group or others, or `bits` exactly (for files that must stay private
// whatever the umask, or that keep the bits of the file they replace). An
// owner or group is given to the file where the process may.
struct FileMode {
  constexpr FileMode() = default;
  constexpr FileMode(unsigned mode_bits, bool exactly) : bits(mode_bits), exact(exactly) {}

  unsigned bits = 0666;
  bool exact = false;
  std::optional<uid_t> owner;
  std::optional<gid_t> group;
};

// Which file of a group could not be put in place, and why (the operating
// system's error alone).
struct CommitFailure {
  std::size_t index;
  Error error;
};

// Content given piece by piece: a PieceWriter calls `put` with each piece in
// order and returns the first failure (its own, or one `put` reported).
using PutPiece = std::function<Status(std::string_view)>;
using PieceWriter = std::function<Status(const PutPiece& put)>;

class StagedFile;
[[nodiscard]] std::expected<void, CommitFailure> commit_together(std::span<StagedFile> files);

// A complete new file waiting under a temporary name beside `final_path`.
// Removed when dropped without commit(). Move-only.
class StagedFile {
 public:
  // Removes the leftovers of killed runs for `final_path`, creates the
  // temporary file with `mode`, writes `content`, flushes it to disk and names
  // it. The file stays locked until commit. Failure: the operating system's
  // error alone; nothing is left behind.
  [[nodiscard]] static Result<StagedFile> write(const std::string& final_path, std::string_view content,
                                                FileMode mode);
  // The same, with the content written piece by piece; a failure of
  // `content` is returned as it stands.
  [[nodiscard]] static Result<StagedFile> write(const std::string& final_path, const PieceWriter& content,
                                                FileMode mode);

  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& final_path() const { return final_path_; }
  const std::string& temp_path() const { return temp_path_; }

  // Renames the file over its final name. Failure: the operating system's
  // error alone; the temporary file is then still owned (and removed when
  // dropped).
  [[nodiscard]] Status commit();

 private:
  friend std::expected<void, CommitFailure> commit_together(std::span<StagedFile> files);
  StagedFile(std::string final_path, std::string temp_path, Fd fd)
      : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)), fd_(std::move(fd)) {}

  std::string final_path_;
  std::string temp_path_;  // empty once committed or moved from
  Fd fd_;                  // open, and locked, until committed
};

// Puts every file of `files` in place, as one step as far as the file system
// allows: nothing is renamed while any final name is a directory, and when a
// rename fails the files renamed before it are exchanged back, so the
// previous files stand again (on file systems without atomic exchange, the
// renames done before the failure stay). On success the previous files are
// gone and every temporary name is free.
[[nodiscard]] std::expected<void, CommitFailure> commit_together(std::span<StagedFile> files);

// StagedFile::write() then commit(). Failure: the operating system's error
// alone; the file at `path` is then unchanged.
[[nodiscard]] Status replace_file(const std::string& path, std::string_view content, FileMode mode = {});
// The same, with the content written piece by piece.
[[nodiscard]] Status replace_file(const std::string& path, const PieceWriter& content, FileMode mode = {});

// Removes what killed runs left under the temporary names of `final_path`:
// files of this user that no living process holds locked. Best effort.
void remove_stale_temporaries(const std::string& final_path);

// Writes an output the user named, by what `path` names:
//   - a descriptor path (/dev/stdout, /dev/stderr, /dev/fd/N,
//     /proc/self/fd/N): written to that descriptor of this process;
//   - a symbolic link: followed, and its target handled by these rules (a
//     file there is replaced in the target's directory);
//   - nothing: a new file, 0666 less the umask and never writable by group or
//     others, put in place through replace_file();
//   - a regular file: replaced through replace_file(), so a kill or a full
//     disk leaves the previous content whole; the new file keeps the old
//     one's permission bits, and its owner and group where the process may
//     set them. Where the directory cannot take a new file (no write
//     permission) but the file itself is writable, it is truncated and
//     written in place;
//   - a character device, a FIFO or anything else but a directory: written in
//     place.
// Failure: the operating system's error alone.
[[nodiscard]] Status write_output_file(const std::string& path, std::string_view content);
// The same, with the content written piece by piece, so a large output is
// never held whole. A failure of `content` is returned as it stands, and a
// file that would have been replaced is then unchanged.
[[nodiscard]] Status write_output_file(const std::string& path, const PieceWriter& content);

}  // namespace novat::io
