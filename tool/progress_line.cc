#include "tool/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/allocation_guard.h"
#include "core/file_tree/hash_meter.h"
#include "core/helper_threads.h"
#include "core/io/standard_streams.h"
#include "tool/progress_line_test_helper.h"

namespace novat {
namespace {

using Clock = std::chrono::steady_clock;

// The one live line.
struct Line {
  std::mutex mu;  // guards everything below; held while a frame is drawn
  std::condition_variable wake;
  bool stopped = true;  // no drawing (no ProgressLine, or the hashing is done)
  ProgressKind kind = ProgressKind::kTree;
  Clock::time_point start;
  std::optional<Clock::duration> last_frame;  // when the last frame was drawn, since `start`
};

Line& line() {
  static Line l;
  return l;
}

// Set while a ManualProgressTicks lives.
std::atomic<bool> g_manual_ticks{false};
std::function<void()> g_at_done;

// Draws a frame if the work has run long enough for one and the last frame is
// old enough.
void draw_due_locked(Line& l, Clock::duration elapsed) {
  if (l.stopped || elapsed < kFirstFrameAfter) return;
  if (l.last_frame && elapsed - *l.last_frame < kRedrawEvery) return;
  const Status drawn = guarded([&]() -> Status {
    io::show_status_line(progress_text(l.kind, hash_counts(), std::chrono::duration<double>(elapsed).count()));
    return {};
  });
  if (!drawn) return;  // a frame is not worth failing the work for; the next one may fit
  l.last_frame = elapsed;
}

void draw_until_stopped(Line& l) {
  std::unique_lock lock(l.mu);
  while (!l.stopped) {
    l.wake.wait_for(lock, kRedrawEvery, [&l] { return l.stopped; });
    draw_due_locked(l, Clock::now() - l.start);
  }
}

void stop(Line& l) {
  std::lock_guard lock(l.mu);
  l.stopped = true;
  io::erase_status_line();
  l.wake.notify_all();
}

// The hashing is done: erases a line being drawn, and keeps it erased, before
// the command writes its own lines.
void stop_drawing() {
  if (g_at_done) g_at_done();
  stop(line());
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

// "m:ss", or "h:mm:ss" from an hour on.
std::string duration_text(std::uint64_t seconds) {
  if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

}  // namespace

bool progress_wanted(bool stderr_is_terminal, const char* term) {
  return stderr_is_terminal && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::string progress_text(ProgressKind kind, const HashCounts& counts, double seconds) {
  const double bytes = static_cast<double>(counts.bytes);
  const double rate = seconds > 0 ? bytes / seconds : 0;
  const std::string elapsed = duration_text(static_cast<std::uint64_t>(seconds));
  if (kind == ProgressKind::kTree) {
    const double files_rate = seconds > 0 ? static_cast<double>(counts.files) / seconds : 0;
    return fmt::format("hashing: {} {}, {}, {:.{}f} files/s, {}/s, {}", counts.files,
                       counts.files == 1 ? "file" : "files", size_text(bytes), files_rate, files_rate < 10 ? 1 : 0,
                       size_text(rate), elapsed);
  }
  if (!counts.expected_bytes) return fmt::format("hashing: {}, {}/s, {}", size_text(bytes), size_text(rate), elapsed);
  // A file that grew while being read is done when its end is reached.
  const double total = static_cast<double>(*counts.expected_bytes);
  const double done = std::min(bytes, total);
  const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  std::string text = fmt::format("hashing: {} of {} ({}%), {}/s", size_text(done), size_text(total), percent,
                                 size_text(rate));
  if (rate > 0) text += fmt::format(", {} left", duration_text(static_cast<std::uint64_t>(std::ceil((total - done) / rate))));
  return text;
}

struct ProgressLine::Drawer {
  std::optional<std::jthread> thread;
};

ProgressLine::ProgressLine(ProgressKind kind) {
  if (!progress_wanted(isatty(STDERR_FILENO) == 1, std::getenv("TERM"))) return;
  Line& l = line();
  {
    std::lock_guard lock(l.mu);
    reset_hash_counts();
    l.stopped = false;
    l.kind = kind;
    l.start = Clock::now();
    l.last_frame.reset();
  }
  auto drawer = std::make_unique<Drawer>();
  if (!g_manual_ticks.load()) {
    drawer->thread = try_start_thread([&l] { draw_until_stopped(l); });
    if (!drawer->thread) {
      std::lock_guard lock(l.mu);
      l.stopped = true;
      return;
    }
  }
  drawer_ = std::move(drawer);
  set_hashing_done_listener(stop_drawing);
}

ProgressLine::~ProgressLine() {
  if (!drawer_) return;
  set_hashing_done_listener(nullptr);
  stop(line());
  drawer_->thread.reset();  // joins
}

ManualProgressTicks::ManualProgressTicks(std::function<void()> at_done) {
  g_at_done = std::move(at_done);
  g_manual_ticks.store(true);
}

ManualProgressTicks::~ManualProgressTicks() {
  g_manual_ticks.store(false);
  g_at_done = nullptr;
}

void ManualProgressTicks::tick(std::chrono::milliseconds elapsed) const {
  Line& l = line();
  std::lock_guard lock(l.mu);
  draw_due_locked(l, elapsed);
}

}  // namespace novat
