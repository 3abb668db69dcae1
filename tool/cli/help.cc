/*
 * Builds the help pages and usage synopses from the ProgramSpec and CommandSpec tables. A page is
 * the about text, a "Usage:" line from usage_synopsis, and sections that append_section renders
 * from Row lists. Option rows come from option_row, and the built-in help and version rows are
 * appended after the table's own rows, since the tables do not hold them. A synopsis shows
 * "[OPTIONS]" only when some option is optional, then each required option in table order.
 */
#include "tool/cli/help.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace novat::cli {
namespace {

// One row of a help section: the left column and its description.
struct Row {
  // The left column, such as "-o, --output <OUTPUT>", or a command name.
  std::string left;
  std::string description;
};

// Writes `title` and its rows with the descriptions aligned two spaces past the
// widest left column. Rows without a description end at their left column.
void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows) {
  // The width is measured per section, so the Commands and Options columns align independently.
  // For left columns "sign" (4) and "generate-keys" (13), the width is 13 and descriptions start
  // 2+13+2 = 17 characters in.
  std::size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.left.size());
  out += fmt::format("{}:\n", title);
  for (const Row& row : rows) {
    // No padding is added here, so a row without a description has no trailing spaces.
    if (row.description.empty()) {
      out += fmt::format("  {}\n", row.left);
    } else {
      out += fmt::format("  {:<{}}  {}\n", row.left, width, row.description);
    }
  }
}

// "--name <VALUE>" without the short form.
std::string long_form(const OptionSpec& option) {
  std::string out = fmt::format("--{}", option.long_name);
  if (option.kind == ValueKind::kFlag) return out;
  // zero_or_more options are shown bracketed with "..." because an occurrence may carry no value
  // at all.
  if (option.zero_or_more) return out + fmt::format(" [<{}>...]", option.value_name);
  return out + fmt::format(" <{}>", option.value_name);
}

Row option_row(const OptionSpec& option) {
  // Four spaces, the width of "-x, ", line up the long names of options without a short form with
  // those that have one.
  std::string left = option.short_name != 0 ? fmt::format("-{}, ", option.short_name) : std::string(4, ' ');
  left += long_form(option);
  std::string description(option.help);
  if (option.default_value) {
    // The default follows the help after a space. With empty help the description is only, for
    // example, "[default: core]".
    if (!description.empty()) description += ' ';
    description += fmt::format("[default: {}]", *option.default_value);
  }
  return {std::move(left), std::move(description)};
}

std::vector<Row> option_rows(const std::vector<OptionSpec>& options) {
  std::vector<Row> rows;
  for (const OptionSpec& option : options) rows.push_back(option_row(option));
  return rows;
}

std::string_view about_of(const CommandSpec& command, bool long_form) {
  return long_form && !command.long_about.empty() ? command.long_about : command.about;
}

bool has_optional(const std::vector<OptionSpec>& options) {
  return std::ranges::any_of(options, [](const OptionSpec& o) { return !o.required; });
}

std::string required_synopsis(const std::vector<OptionSpec>& options) {
  std::string out;
  for (const OptionSpec& option : options) {
    // Only required options are spelled out; optional ones are covered by the "[OPTIONS]" that
    // usage_synopsis adds.
    if (option.required) out += ' ' + option_display(option);
  }
  return out;
}

}  // namespace

std::string option_display(const OptionSpec& option) { return long_form(option); }

std::string usage_synopsis(const ProgramSpec& program, const CommandSpec* command) {
  if (command == nullptr) {
    // The top-level synopsis ends in "<COMMAND>" because a subcommand is always required.
    return fmt::format("{}{}{} <COMMAND>", program.name, has_optional(program.options) ? " [OPTIONS]" : "",
                       required_synopsis(program.options));
  }
  return fmt::format("{} {}{}{}", program.name, command->name, has_optional(command->options) ? " [OPTIONS]" : "",
                     required_synopsis(command->options));
}

std::string program_help(const ProgramSpec& program) {
  std::string out = fmt::format("{}\n\nUsage: {}\n\n", program.about, usage_synopsis(program, nullptr));

  std::vector<Row> commands;
  for (const CommandSpec& command : program.commands) commands.push_back({std::string(command.name), std::string(command.about)});
  // The built-in help subcommand always comes after the table's commands.
  commands.push_back({"help", std::string(kHelpCommandAbout)});
  append_section(out, "Commands", commands);
  out += '\n';

  std::vector<Row> options = option_rows(program.options);
  options.push_back({"-h, --help", "Print help"});
  options.push_back({"-V, --version", "Print version"});
  append_section(out, "Options", options);
  return out;
}

std::string command_help(const ProgramSpec& program, const CommandSpec& command, bool long_form) {
  std::string out =
      fmt::format("{}\n\nUsage: {}\n\n", about_of(command, long_form), usage_synopsis(program, &command));
  std::vector<Row> options = option_rows(command.options);
  std::string help_text = "Print help";
  // The hint points to the other form only when the command has a long about, since otherwise -h
  // and --help print the same page.
  if (!command.long_about.empty()) {
    help_text += long_form ? " (see a summary with '-h')" : " (see more with '--help')";
  }
  options.push_back({"-h, --help", std::move(help_text)});
  append_section(out, "Options", options);
  return out;
}

}  // namespace novat::cli
