// The one owner of the standard streams: the program's output on standard
// output; notices, reports and log records on their streams; and the status
// line, a single line of standard error redrawn in place while long work runs.
// Everything written to either stream goes through here, so a status line is
// always erased before any other text and no line ever starts inside it (as
// ninja's LinePrinter does). Writes go out unbuffered, whole, in the order
// written; safe to call from any thread.
#pragma once

#include <string_view>

#include "core/error.h"

namespace novat::io {

// Writes all of `text` to standard output, after erasing a status line.
// Failure: the operating system's error alone (a closed pipe gives "Broken
// pipe (os error 32)", a full disk "No space left on device (os error 28)").
[[nodiscard]] Status write_stdout(std::string_view text);

// Writes all of `text` to standard error, after erasing a status line. A
// failure is not reported: a notice that cannot be shown does not change a
// command's outcome.
void write_stderr(std::string_view text);

// Draws `line` as the status line on standard error, in place of the one on
// the screen: "\r", the erase-line sequence ESC [ 2 K, then `line`, cut to
// one column less than the terminal's width so that it never wraps (a wrapped
// line could not be erased). For a terminal only: the caller decides that
// standard error is one. `line` is the program's own text, one line without
// controls. Write failures are ignored.
void show_status_line(std::string_view line);

// Erases the status line if one is on the screen, leaving the cursor at the
// start of the empty line.
void erase_status_line();

}  // namespace novat::io
