// Replacing files so that a reader (or a crash, a kill, a full disk) never
// sees a half-written one: the new content goes into a new file under a
// temporary name in the same directory, is flushed to disk, and is renamed
// over the final name. Whatever stood at the final name before (a file, a hard
// link, a symbolic link) is replaced as a directory entry and never written
// into, and is left untouched when anything fails.
//
//   dir/.<name>.tmp-XXXXXX   created with O_CREAT | O_EXCL | O_NOFOLLOW,
//                            written, fsync()ed, closed
//   rename -> dir/<name>     atomic; then dir itself is fsync()ed
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/io/fd.h"

namespace novat::io {

// The permission bits of a new file: `bits` less the umask, or `bits` exactly
// (for files that must stay private whatever the umask).
struct FileMode {
  unsigned bits = 0666;
  bool exact = false;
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
  // Creates the temporary file with `mode`, writes `content`, flushes it to
  // disk and closes it. Failure: the operating system's error alone; nothing
  // is left behind.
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
  StagedFile(std::string final_path, std::string temp_path)
      : final_path_(std::move(final_path)), temp_path_(std::move(temp_path)) {}

  std::string final_path_;
  std::string temp_path_;  // empty once committed or moved from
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

// Writes an output the user named. A regular file at `path` (or nothing) is
// replaced through replace_file(), so a kill or a full disk leaves the previous
// content whole; the new file gets 0666 less the umask, and a symbolic link at
// `path` is replaced, not followed. Anything else that `path` names (a device
// such as /dev/null, a pipe behind /dev/stdout) is written in place, as
// nothing there could be replaced. Failure: the operating system's error alone.
[[nodiscard]] Status write_output_file(const std::string& path, std::string_view content);
// The same, with the content written piece by piece, so a large output is
// never held whole. A failure of `content` is returned as it stands, and a
// file that would have been replaced is then unchanged.
[[nodiscard]] Status write_output_file(const std::string& path, const PieceWriter& content);

}  // namespace novat::io
