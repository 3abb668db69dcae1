// Live progress of long hashing work (sign --tree, verify --tree, and the
// executable of sign --binary and verify --binary), drawn as one line on
// standard error while the work runs and erased before anything else is
// written.
//
// The hashers count what they read on the hash meter
// (core/file_tree/hash_meter.h) and draw nothing by themselves. A
// ProgressLine, made by the entry around a command, draws the counters on a
// terminal:
//
//   hashing: 1834 files, 512.3 MiB, 245.1 MiB/s, 0:02
//
// redrawn at most ten times a second, overwriting itself ("\r" and the
// erase-line sequence ESC [ 2 K), and erased when the hashing reports that it
// is done or when the ProgressLine ends, whichever comes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace novat {

// Whether a live line may be drawn: standard error is a terminal, NO_COLOR is
// unset or empty, and TERM is set and not "dumb".
[[nodiscard]] bool progress_wanted(bool stderr_is_terminal, const char* no_color, const char* term);

// The line for the given counts and elapsed time, without "\r" or escapes.
[[nodiscard]] std::string progress_text(std::uint64_t files, std::uint64_t bytes, double seconds);

// Draws the counters on standard error while it lives, when progress_wanted()
// holds for this process; otherwise does nothing at all. One at a time.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();  // erases the line and stops drawing
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  struct Drawer;
  std::unique_ptr<Drawer> drawer_;
};

}  // namespace novat
