// The process entry of novat-build-sign: prepares the standard streams, parses
// the command line, installs the log sink, runs exactly one subcommand, and
// turns its outcome into the error report and the exit status.
#pragma once

namespace novat {

// Runs the whole process and returns its exit status: 0 on success, 1 when the
// subcommand failed (after writing the error report to standard error). Help,
// version and rejected command lines end the process inside the parser with 0
// or 2.
[[nodiscard]] int run_entry(int argc, char** argv);

}  // namespace novat
