// The command line of novat-build-sign: its command table, one row per
// subcommand holding the name, options, value rules and help texts (the
// CommandSpec) together with the converter that fills the subcommand's record
// (cli.h) from the parsed values.
//
// The runner of each row is bound at the entry (tool/entry.cc, through bind()):
// this library does not link the command folders, so the manual page, the
// shell completions and the tests of the command line build without them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tool/cli/cli.h"
#include "tool/cli/option_table.h"
#include "tool/cli/parser.h"

namespace novat::cli {

inline constexpr std::string_view kProgramName = "novat-build-sign";

// One row of the command table: the command as the parser, help and manual
// see it, and the converter from its matched values to its record.
template <typename Args>
struct CommandRow {
  CommandSpec spec;
  Args (*convert)(const ArgMatches& matches);
};

[[nodiscard]] const CommandRow<Sign>& sign_row();
[[nodiscard]] const CommandRow<GenerateKeys>& generate_keys_row();
[[nodiscard]] const CommandRow<Pubkey>& pubkey_row();
[[nodiscard]] const CommandRow<SelfTest>& self_test_row();
[[nodiscard]] const CommandRow<Register>& register_row();
[[nodiscard]] const CommandRow<Verify>& verify_row();

// The program with the rows' specs, in the order help lists them.
[[nodiscard]] const ProgramSpec& command_table();

// A row bound to what runs its command: the name the parser reports and a call
// that converts the matched values and runs the command on the record.
struct BoundCommand {
  std::string_view name;
  std::function<Status(const ArgMatches&)> run;
};

// Binds `row` to `runner`; a runner taking another command's record does not
// compile. `row` must outlive the result (the rows above are static).
template <typename Args>
[[nodiscard]] BoundCommand bind(const CommandRow<Args>& row, Status (*runner)(const Args&)) {
  return {.name = row.spec.name, .run = [&row, runner](const ArgMatches& m) { return runner(row.convert(m)); }};
}

// The pure form of parse_command_line: `args` are the arguments after the
// program name. Returns the chosen subcommand with its matched values, or what
// to print and the exit status (help, version, usage errors).
[[nodiscard]] ParseOutcome interpret_command_line(std::span<const std::string> args);

// For a rejected command line that names its command's report_form option
// (verify --json): what to print on standard output beside the usage error,
// given the command's name and the usage error's text; empty for nothing.
using UsageReport = std::function<std::string(std::string_view command, std::string_view usage_text)>;

// Parses the process arguments (argv[0] is the program name). For help and
// version it prints on standard output and exits with status 0; for a rejected
// command line (and for no arguments at all) it prints on standard error and
// exits with status 2, having first printed on standard output what
// `usage_report` gives for a line that asks for a report form. A report that
// cannot be written adds "Error: " and the system's error to standard error;
// the status stays 2. It never returns an error.
[[nodiscard]] ParsedCommandLine parse_command_line(int argc, char** argv, const UsageReport& usage_report = {});

// Splits one `register --target` value "name:path" at its first colon. The path
// may contain further colons; neither part is trimmed. Fails when there is no
// colon, or when the name or the path part is empty (an empty name is reported
// first, so ":" is an empty name).
[[nodiscard]] Result<TargetPair> parse_target(std::string_view value);

}  // namespace novat::cli
