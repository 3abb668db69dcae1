// Owning file descriptors and the write loop every writer of this program
// uses: all bytes out, or the operating system's error.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace novat::io {

// An open descriptor, closed when the owner goes away. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports a failed close (a delayed write error on some file
  // systems) as the operating system's error. EINTR counts as closed.
  [[nodiscard]] Status close();

 private:
  void reset();
  int fd_ = -1;
};

// openat(2) of `name` in the directory open as `dir` (AT_FDCWD: the current
// directory; an absolute name ignores `dir`) with `flags` (O_CLOEXEC is
// always added) and `mode`, retried when interrupted. Failure: errno, for
// callers that tell causes apart (ELOOP: a symbolic link not followed).
[[nodiscard]] std::expected<Fd, int> open_at(int dir, const char* name, int flags, unsigned mode = 0);

// open(2) of `path` with `flags` (O_CLOEXEC is always added) and `mode`,
// retried when interrupted. Failure: the operating system's error alone.
[[nodiscard]] Result<Fd> open_file(const std::string& path, int flags, unsigned mode = 0);

// Writes all of `text` to `fd`, resuming after partial and interrupted writes.
// Failure: the operating system's error alone (a closed pipe gives
// "Broken pipe (os error 32)").
[[nodiscard]] Status write_all(int fd, std::string_view text);

}  // namespace novat::io
