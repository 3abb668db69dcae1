// A table-driven command-line parser: interprets a ProgramSpec (option_table.h)
// against the process arguments and yields either the matched values or what
// to print and which exit status to end with (help, version, usage errors).
//
// The parser is a pure function; it prints nothing and never ends the process,
// so the caller decides how to emit an ExitRequest.
//
// Syntax understood:
//   --name value, --name=value, -x value, -xvalue, -x=value, clusters of short
//   flags (-vh), "--" ending option parsing, -h/--help on every level,
//   -V/--version and the `help` subcommand on the top level.
// An argument of more than one character that starts with '-' is an option,
// never a value; "-" alone is a value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool/cli/option_table.h"

namespace novat::cli {

enum class Stream { kStdout, kStderr };

// Help, version or a usage error: print `text` unchanged on `stream`, then end
// with `status` (0 for help and version, 2 for a rejected command line).
struct ExitRequest {
  std::string text;
  Stream stream = Stream::kStdout;
  int status = 0;
  // For a usage error inside a subcommand's arguments: the subcommand, and
  // whether those arguments name an option marked report_form (anywhere
  // before a "--", as "--name" or "--name=...").
  std::string_view command = {};
  bool report_form = false;
};

// The values matched for the options of one level (top level or subcommand),
// with defaults applied. Options are looked up by long name; asking for a name
// the level does not declare is a programming error and aborts.
class ArgMatches {
 public:
  ArgMatches() = default;
  explicit ArgMatches(std::span<const OptionSpec> options);

  // True when the option occurred on the command line (defaults do not count).
  bool present(std::string_view long_name) const;
  // A flag's state.
  bool flag(std::string_view long_name) const { return present(long_name); }
  // The first value (given or default), or nullopt.
  std::optional<std::string> value(std::string_view long_name) const;
  // All values of all occurrences in order, or the split default.
  const std::vector<std::string>& values(std::string_view long_name) const;

  struct Entry {
    std::string_view long_name = {};
    std::size_t occurrences = 0;
    std::size_t first_position = 0;  // argument index of the first occurrence
    std::vector<std::string> values = {};
  };
  // For the parser: the entries, in table order.
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  const Entry& find(std::string_view long_name) const;
  std::vector<Entry> entries_;
};

struct ParsedCommandLine {
  ArgMatches top;            // the program's own options
  std::string_view command;  // name of the chosen subcommand (from the command table)
  ArgMatches args;           // the subcommand's options
};

using ParseOutcome = std::variant<ParsedCommandLine, ExitRequest>;

// Parses `args` (the arguments after the program name) against `program`.
//
// Returns the matches, or an ExitRequest for: help (stdout, 0), version
// (stdout, 0), no arguments at all (the program's help on stderr, 2), and every
// rejected command line (a usage error on stderr, 2) — unknown options and
// stray values (with a suggestion for a near-miss long option), a missing or
// unknown subcommand, repeated single options, missing values, values given to
// flags, text values that are not UTF-8, conflicts, and all missing required
// options together.
[[nodiscard]] ParseOutcome parse(const ProgramSpec& program, std::span<const std::string> args);

}  // namespace novat::cli
