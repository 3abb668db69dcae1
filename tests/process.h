// Runs the built novat-build-sign binary as a real child process for end-to-end
// tests: arguments as raw bytes, a controlled environment, optional standard
// input, and the captured output streams and exit status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace novat::testing {

struct RunOptions {
  // Extra environment variables; the child starts from a minimal environment
  // (PATH, HOME=/nonexistent-home, LANG=C) plus these. A value of std::nullopt
  // removes a variable that would otherwise be set.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::string> stdin_data;  // closed-empty stdin when absent
  std::string cwd;                        // inherit when empty
  bool close_stdout_early = false;        // read nothing: stdout is a pipe closed at once
  std::vector<int> close_fds;             // descriptors (0, 1, 2) closed in the child before exec
  std::optional<unsigned> umask;          // the child's file mode creation mask; inherited when absent
  std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS of the child in bytes; inherited when absent
};

struct RunResult {
  int exit_code = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;         // the terminating signal, 0 when exited normally
  long peak_rss_kib = 0;  // the child's peak resident set size (getrusage's ru_maxrss)
  std::string out;
  std::string err;
};

// The path of the binary under test (the NOVAT_BIN environment variable set by CTest).
std::string binary_path();

// The command that starts the binary under test: the binary alone, or, in a
// cross build, the emulator that runs it (NOVAT_BIN_EMULATOR, set by CTest
// beside NOVAT_BIN) followed by the binary. Tests that start the binary
// themselves put these words before their arguments.
std::vector<std::string> tool_command();

// Whether the binary under test runs under an emulator (a cross build).
bool tool_emulated();

RunResult run_tool(const std::vector<std::string>& args, const RunOptions& options = {});

// Options with extra environment variables and, when given, a umask.
inline RunOptions with_env(std::map<std::string, std::optional<std::string>> env,
                           std::optional<unsigned> umask = std::nullopt) {
  RunOptions options;
  options.env = std::move(env);
  options.umask = umask;
  return options;
}

// Runs another program the same way (`program` is a path; `args` follow it).
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace novat::testing
