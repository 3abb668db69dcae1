// The report the entry writes to standard error when a subcommand fails:
//
//   Error: <outermost message>
//
//   Caused by:
//       <the one cause>
//
// or, with two or more causes, each numbered from 0 in a five-wide field:
//
//   Caused by:
//       0: <first cause>
//       1: <second cause>
//
// Further lines of a multi-line cause are indented like its first line's text
// (four spaces, or seven when numbered). Without causes the report is the one
// "Error: " line. The report always ends with a newline.
#pragma once

#include <string>

#include "core/error.h"

namespace novat {

[[nodiscard]] std::string format_error_report(const Error& error);

}  // namespace novat
