#include "tool/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/io/standard_streams.h"
#include "core/file_tree/hash_meter.h"
#include "core/helper_threads.h"

namespace novat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEraseLine = "\r\x1b[2K";
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// The state of the line on the screen.
struct Meter {
  std::mutex mu;  // guards everything below, and every write of the line
  std::condition_variable wake;
  bool stopped = true;  // no drawing (no ProgressLine, or the hashing is done)
  bool shown = false;   // a line is on the screen
  Clock::time_point start;
};

Meter& meter() {
  static Meter m;
  return m;
}

void erase_locked(Meter& m) {
  if (!m.shown) return;
  io::write_stderr(kEraseLine);
  m.shown = false;
}

void draw_locked(Meter& m) {
  const double seconds = std::chrono::duration<double>(Clock::now() - m.start).count();
  const HashCounts counts = hash_counts();
  std::string line = progress_text(counts.files, counts.bytes, seconds);
  // A line that wrapped could no longer be erased with "\r".
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col) {
    line.resize(size.ws_col - 1u);
  }
  io::write_stderr(fmt::format("{}{}", kEraseLine, line));
  m.shown = true;
}

void draw_until_stopped(Meter& m) {
  std::unique_lock lock(m.mu);
  while (!m.stopped) {
    draw_locked(m);
    m.wake.wait_for(lock, kRedrawEvery, [&m] { return m.stopped; });
  }
  erase_locked(m);
}

// The hashing is done: erases a line being drawn, and keeps it erased, before
// the command writes its own lines.
void stop_drawing() {
  Meter& m = meter();
  std::lock_guard lock(m.mu);
  m.stopped = true;
  erase_locked(m);
  m.wake.notify_all();
}

std::string size_text(double bytes) {
  constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return fmt::format("{} B", static_cast<std::uint64_t>(bytes));
  std::size_t unit = 0;
  bytes /= 1024;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", bytes, kUnits[unit]);
}

}  // namespace

bool progress_wanted(bool stderr_is_terminal, const char* no_color, const char* term) {
  if (!stderr_is_terminal) return false;
  if (no_color != nullptr && *no_color != '\0') return false;
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::string progress_text(std::uint64_t files, std::uint64_t bytes, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  const auto whole = static_cast<std::uint64_t>(seconds);
  const std::string elapsed = whole >= 3600 ? fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60)
                                            : fmt::format("{}:{:02}", whole / 60, whole % 60);
  return fmt::format("hashing: {} {}, {}, {}/s, {}", files, files == 1 ? "file" : "files",
                     size_text(static_cast<double>(bytes)), size_text(rate), elapsed);
}

struct ProgressLine::Drawer {
  std::optional<std::jthread> thread;
};

ProgressLine::ProgressLine() {
  if (!progress_wanted(isatty(STDERR_FILENO) == 1, std::getenv("NO_COLOR"), std::getenv("TERM"))) return;
  Meter& m = meter();
  {
    std::lock_guard lock(m.mu);
    reset_hash_counts();
    m.stopped = false;
    m.start = Clock::now();
  }
  auto drawer = std::make_unique<Drawer>();
  drawer->thread = try_start_thread([&m] { draw_until_stopped(m); });
  if (!drawer->thread) {
    std::lock_guard lock(m.mu);
    m.stopped = true;
    return;
  }
  drawer_ = std::move(drawer);
  set_hashing_done_listener(stop_drawing);
}

ProgressLine::~ProgressLine() {
  if (!drawer_) return;
  set_hashing_done_listener(nullptr);
  stop_drawing();
  drawer_->thread.reset();  // joins
}

}  // namespace novat
