// Help pages and usage lines generated from a ProgramSpec (option_table.h).
//
// Layout: the about text, a blank line, "Usage: <synopsis>", then a
// "Commands:" section (top level only) and an "Options:" section, each entry on
// one line with its description aligned in a column; defaults appear as
// "[default: <value>]" after the description. Texts are never wrapped.
#pragma once

#include <string>
#include <string_view>

#include "tool/cli/option_table.h"

namespace novat::cli {

// The option as shown in messages: "--tree <TREE>", "--dry-run",
// "--tree-include [<TREE_INCLUDE>...]".
[[nodiscard]] std::string option_display(const OptionSpec& option);

// The synopsis after "Usage: " for the program (command == nullptr) or one of
// its subcommands: "prog [OPTIONS] <COMMAND>",
// "prog sub [OPTIONS] --a <A> --b <B>".
[[nodiscard]] std::string usage_synopsis(const ProgramSpec& program, const CommandSpec* command);

// The top-level help page.
[[nodiscard]] std::string program_help(const ProgramSpec& program);

// A subcommand's help page; `long_form` (--help) shows the long about when the
// subcommand has one, otherwise (-h) the about.
[[nodiscard]] std::string command_help(const ProgramSpec& program, const CommandSpec& command, bool long_form);

// The about of the built-in `help` subcommand.
inline constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

}  // namespace novat::cli
