// The command line of novat-build-sign: its command table (every subcommand,
// option, value rule and help text) and the functions that turn the process
// arguments into a Cli record (cli.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "tool/cli/cli.h"
#include "tool/cli/option_table.h"
#include "tool/cli/parser.h"

namespace novat::cli {

inline constexpr std::string_view kProgramName = "novat-build-sign";
inline constexpr std::string_view kProgramVersion = "13.1.0";

// The command table the parser interprets.
[[nodiscard]] const ProgramSpec& command_table();

// The pure form of parse_command_line: `args` are the arguments after the
// program name. Returns the Cli record, or what to print and the exit status
// (help, version, usage errors).
[[nodiscard]] std::variant<Cli, ExitRequest> interpret_command_line(std::span<const std::string> args);

// Parses the process arguments (argv[0] is the program name) into a Cli record.
// For help and version it prints on standard output and exits with status 0;
// for a rejected command line (and for no arguments at all) it prints on
// standard error and exits with status 2. It never returns an error.
[[nodiscard]] Cli parse_command_line(int argc, char** argv);

// Splits one `register --target` value "name:path" at its first colon. The path
// may contain further colons; neither part is trimmed. Fails when there is no
// colon, or when the name or the path part is empty (an empty name is reported
// first, so ":" is an empty name).
[[nodiscard]] Result<TargetPair> parse_target(std::string_view value);

}  // namespace novat::cli
