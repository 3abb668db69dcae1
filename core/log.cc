#include "core/log.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace novat::logging {
namespace {

// Below kTrace means "nothing passes" (no sink installed).
std::atomic<int> g_threshold{static_cast<int>(Level::kError) + 1};
std::atomic<bool> g_color{false};
std::atomic<LogWriter> g_write{nullptr};
std::mutex g_write_mutex;

std::string_view level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return " INFO";
    case Level::kWarn: return " WARN";
    case Level::kError: return "ERROR";
  }
  return "?????";
}

std::string_view level_style(Level level) {
  switch (level) {
    case Level::kTrace: return "\x1b[35m";  // magenta
    case Level::kDebug: return "\x1b[34m";  // blue
    case Level::kInfo: return "\x1b[32m";   // green
    case Level::kWarn: return "\x1b[33m";   // yellow
    case Level::kError: return "\x1b[31m";  // red
  }
  return "";
}

// "2026-01-02T03:04:05.678901Z": the time in UTC to the microsecond.
std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(when).time_since_epoch().count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000 - (micros % 1000000 < 0 ? 1 : 0));
  const long long fraction = ((micros % 1000000) + 1000000) % 1000000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

void install_log_sink(bool verbose, bool color, LogWriter write) {
  g_color.store(color);
  g_write.store(write);
  g_threshold.store(static_cast<int>(verbose ? Level::kDebug : Level::kInfo));
}

bool log_enabled(Level level) {
  return level != Level::kTrace && static_cast<int>(level) >= g_threshold.load();
}

void log(Level level, std::string_view component, std::string_view message) {
  if (!log_enabled(level)) return;
  const std::string line = format_log_line(std::chrono::system_clock::now(), level, component, message, g_color.load());
  const LogWriter write = g_write.load();
  if (write == nullptr) return;
  std::lock_guard lock(g_write_mutex);
  write(line);
}

bool color_from_no_color(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

std::string format_log_line(std::chrono::system_clock::time_point when, Level level, std::string_view component,
                            std::string_view message, bool color) {
  const std::string timestamp = rfc3339_utc(when);
  if (!color) return fmt::format("{} {} {}: {}\n", timestamp, level_name(level), component, message);
  return fmt::format("{}{}{} {}{}{} {}{}:{} {}\n", kDim, timestamp, kReset, level_style(level), level_name(level),
                     kReset, kDim, component, kReset, message);
}

}  // namespace novat::logging
