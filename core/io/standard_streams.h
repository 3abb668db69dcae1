// The one place that writes to the standard streams: the program's output on
// standard output, and notices and reports on standard error. Both go out
// unbuffered, whole, in the order written.
#pragma once

#include <string_view>

#include "core/error.h"

namespace novat::io {

// Writes all of `text` to standard output. Failure: the operating system's
// error alone (a closed pipe gives "Broken pipe (os error 32)", a full disk
// "No space left on device (os error 28)").
[[nodiscard]] Status write_stdout(std::string_view text);

// Writes all of `text` to standard error. A failure is not reported: a notice
// that cannot be shown does not change a command's outcome.
void write_stderr(std::string_view text);

}  // namespace novat::io
