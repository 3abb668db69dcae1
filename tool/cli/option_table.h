// The declarative description a command-line parser interprets: a program with
// top-level options and a list of subcommands, each subcommand with its options,
// their value rules, help texts, and the pairwise conflicts and requirements
// between them.
//
// The tables know nothing of any particular program; a program describes itself
// with them (tool/cli/command_line.cc) and hands them to parse() (parser.h).
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace novat::cli {

// What an option's value is taken as.
enum class ValueKind {
  kFlag,  // no value; present or not
  kText,  // must be valid UTF-8
  kPath,  // any bytes
};

// What a shell should offer when completing an option's value.
enum class ValueHint {
  kNone,       // free text: nothing to offer
  kFile,       // a path to a file
  kDirectory,  // a path to a directory
};

struct OptionSpec {
  // The long name without dashes ("build-id"); also the key the values are
  // looked up by after parsing.
  std::string_view long_name = {};
  char short_name = 0;  // 0: no short form
  ValueKind kind = ValueKind::kText;
  std::string_view value_name = {};  // shown as <VALUE_NAME>; unused for flags
  bool required = false;
  // May occur more than once; the values of all occurrences accumulate in order.
  bool repeatable = false;
  // Each occurrence takes every following argument up to the next option (zero
  // or more values). Implies repeatable.
  bool zero_or_more = false;
  // When not 0, every given value is split at each occurrence of this character.
  char delimiter = 0;
  // Applied after parsing when the option did not occur (split like a given
  // value). Never counts as an occurrence.
  std::optional<std::string_view> default_value = {};
  std::string_view help = {};  // may be empty: listed without a description
  ValueHint hint = ValueHint::kNone;
  // A flag that asks for the command's outcome in a form programs read
  // (verify --json): named on a command line the parser rejects, even past
  // the point of rejection, it marks the usage error (ExitRequest::report_form)
  // so that the usage error is given in that form too.
  bool report_form = false;
};

struct CommandSpec {
  std::string_view name = {};
  std::string_view about = {};  // shown in the commands list and by -h
  std::string_view long_about = {};  // shown by --help; empty: the same as about
  std::vector<OptionSpec> options = {};
  // Pairs of long names that may not both occur; each pair holds both ways.
  std::vector<std::pair<std::string_view, std::string_view>> conflicts = {};
  // (a, b): when a occurs, b must occur too.
  std::vector<std::pair<std::string_view, std::string_view>> requirements = {};
  // Groups of long names of which at least one must occur.
  std::vector<std::vector<std::string_view>> required_groups = {};
};

struct ProgramSpec {
  std::string_view name;
  std::string_view version;
  std::string_view about;
  // Accepted before the subcommand name only.
  std::vector<OptionSpec> options;
  // A subcommand is required; listed in help in this order, followed by the
  // built-in `help` subcommand.
  std::vector<CommandSpec> commands;
};

}  // namespace novat::cli
