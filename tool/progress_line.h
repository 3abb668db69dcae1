// Live progress of long hashing work (sign --tree, verify --tree, and the
// executable of sign --binary and verify --binary), drawn on a terminal as the
// status line of standard error (core/io/standard_streams.h) while the work
// runs.
//
// The hashers count what they read on the hash meter
// (core/file_tree/hash_meter.h) and draw nothing by themselves. A
// ProgressLine, made by the entry around a command, draws the counters:
//
//   hashing: 512.0 MiB of 1.0 GiB (50%), 204.8 MiB/s, 0:03 left     one file
//   hashing: 1834 files, 512.0 MiB, 734 files/s, 204.8 MiB/s, 0:02   a tree
//
// The first frame comes only once the work has run for kFirstFrameAfter, so
// quick work leaves the terminal untouched; then the line is redrawn at most
// once per kRedrawEvery, and erased when the hashing reports that it is done
// or when the ProgressLine ends, whichever comes first. Any other text written
// meanwhile erases it first.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/file_tree/hash_meter.h"

namespace novat {

inline constexpr std::chrono::milliseconds kFirstFrameAfter{500};
inline constexpr std::chrono::milliseconds kRedrawEvery{100};

// What is being hashed: one file, whose size the hasher announces, or a tree
// of files.
enum class ProgressKind { kOneFile, kTree };

// Whether a live line may be drawn: standard error is a terminal and TERM is
// set and not "dumb". NO_COLOR plays no part: it turns off colour, not
// progress.
[[nodiscard]] bool progress_wanted(bool stderr_is_terminal, const char* term);

// The line for `counts` after `seconds` of work, without "\r" or escapes. For
// one file of unknown size (a pipe) it shows bytes, rate and elapsed time.
[[nodiscard]] std::string progress_text(ProgressKind kind, const HashCounts& counts, double seconds);

// Draws the hash meter on standard error while it lives, when
// progress_wanted() holds for this process; otherwise does nothing at all.
// One at a time.
class ProgressLine {
 public:
  explicit ProgressLine(ProgressKind kind);
  ~ProgressLine();  // erases the line and stops drawing
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  struct Drawer;
  std::unique_ptr<Drawer> drawer_;
};

}  // namespace novat
