#include "core/io/standard_streams.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <mutex>

#include "core/io/fd.h"

namespace novat::io {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[2K";

// One lock over both streams: a status line and the text that erases it go
// out together, and no writer starts a line while another is inside one.
struct Streams {
  std::mutex mu;
  bool status_shown = false;  // a status line is on the screen
};

Streams& streams() {
  static Streams s;
  return s;
}

void erase_locked(Streams& s) {
  if (!s.status_shown) return;
  (void)write_all(STDERR_FILENO, kEraseLine);
  s.status_shown = false;
}

}  // namespace

Status write_stdout(std::string_view text) {
  Streams& s = streams();
  std::lock_guard lock(s.mu);
  erase_locked(s);
  return write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
  Streams& s = streams();
  std::lock_guard lock(s.mu);
  erase_locked(s);
  (void)write_all(STDERR_FILENO, text);
}

void show_status_line(std::string_view line) {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col) {
    line = line.substr(0, size.ws_col - 1u);
  }
  Streams& s = streams();
  std::lock_guard lock(s.mu);
  (void)write_all(STDERR_FILENO, kEraseLine);
  (void)write_all(STDERR_FILENO, line);
  s.status_shown = true;
}

void erase_status_line() {
  Streams& s = streams();
  std::lock_guard lock(s.mu);
  erase_locked(s);
}

}  // namespace novat::io
