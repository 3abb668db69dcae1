// The process-wide log sink: one destination, one level threshold, one line
// per record. Installed once by the entry, which passes the writer of its
// destination (standard output, written through core/io/standard_streams so
// that a record never lands inside a progress line); the HTTP layer of
// `register` is the only code that emits records.
//
// Line layout: "<RFC 3339 UTC timestamp> <LEVEL> <component>: <message>", with
// ANSI styling (dim timestamp and component, coloured level) when colour is on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace novat::logging {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

// Receives each record line that passes, newline included, one call per
// record and never two calls at once. Write failures are the writer's to
// ignore.
using LogWriter = void (*)(std::string_view line);

// Installs the sink: records at info and above pass, debug too when `verbose`;
// trace never passes. `color` turns ANSI styling on; `write` takes the lines.
// Installing again replaces the settings. Before installation nothing is
// enabled.
void install_log_sink(bool verbose, bool color, LogWriter write);

// Whether a record at `level` would be written; lets callers skip building
// expensive messages.
[[nodiscard]] bool log_enabled(Level level);

// Hands one record line to the writer when `level` passes the threshold. A
// message spanning several lines is written as is after the prefix.
void log(Level level, std::string_view component, std::string_view message);

// The colour decision from the value of NO_COLOR (nullptr when unset): colour
// stays on unless the variable is set to a non-empty value.
[[nodiscard]] bool color_from_no_color(const char* no_color);

// One formatted record line, ending in a newline.
[[nodiscard]] std::string format_log_line(std::chrono::system_clock::time_point when, Level level,
                                          std::string_view component, std::string_view message, bool color);

}  // namespace novat::logging
