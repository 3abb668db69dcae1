#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace novat::logging {
namespace {

// 2026-01-02T03:04:05.678901Z
const std::chrono::system_clock::time_point kWhen =
    std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} + std::chrono::minutes{4} +
    std::chrono::seconds{5} + std::chrono::microseconds{678901};

// `line` without its ANSI styling sequences (ESC '[' ... 'm').
std::string strip_styling(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      if (i == std::string::npos) break;
      continue;
    }
    out += line[i];
  }
  return out;
}

TEST(LogSink, PlainLineHasTimestampLevelComponentAndMessage) {
  EXPECT_EQ(format_log_line(kWhen, Level::kInfo, "http", "request sent", false),
            "2026-01-02T03:04:05.678901Z  INFO http: request sent\n");
  EXPECT_EQ(format_log_line(kWhen, Level::kDebug, "tls", "x", false), "2026-01-02T03:04:05.678901Z DEBUG tls: x\n");
}

TEST(LogSink, ColourAddsOnlyAnsiStyling) {
  const std::string coloured = format_log_line(kWhen, Level::kError, "http", "failed", true);
  EXPECT_NE(coloured.find("\x1b["), std::string::npos);
  EXPECT_EQ(strip_styling(coloured),
            format_log_line(kWhen, Level::kError, "http", "failed", false));
  EXPECT_EQ(format_log_line(kWhen, Level::kError, "http", "failed", false).find('\x1b'), std::string::npos);
}

TEST(LogSink, NoColorSetAndNonEmptyTurnsColourOff) {
  EXPECT_TRUE(color_from_no_color(nullptr));
  EXPECT_TRUE(color_from_no_color(""));
  EXPECT_FALSE(color_from_no_color("1"));
  EXPECT_FALSE(color_from_no_color("0"));
}

std::string& written() {
  static std::string lines;
  return lines;
}
void write_to_string(std::string_view line) { written() += line; }

TEST(LogSink, PassingRecordsGoToTheInstalledWriterOneLineEach) {
  install_log_sink(false, false, write_to_string);
  written().clear();
  log(Level::kDebug, "http", "hidden");
  log(Level::kInfo, "http", "shown");
  log(Level::kError, "http", "two\nlines");
  const std::string out = written();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  ASSERT_NE(out.find(" INFO http: shown\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR http: two\nlines\n"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

TEST(LogSink, ThresholdIsInfoOrDebugAndNeverTrace) {
  install_log_sink(false, false, write_to_string);
  EXPECT_FALSE(log_enabled(Level::kTrace));
  EXPECT_FALSE(log_enabled(Level::kDebug));
  EXPECT_TRUE(log_enabled(Level::kInfo));
  EXPECT_TRUE(log_enabled(Level::kWarn));
  EXPECT_TRUE(log_enabled(Level::kError));
  install_log_sink(true, false, write_to_string);
  EXPECT_FALSE(log_enabled(Level::kTrace));
  EXPECT_TRUE(log_enabled(Level::kDebug));
}

}  // namespace
}  // namespace novat::logging
