/*
 * Turns an argument list into per-level option matches or an exit request. parse runs one
 * LevelParser over the top level until the first value, which names the subcommand. After
 * finishing the top level, it runs a second LevelParser over the remaining arguments against that
 * subcommand's table. Each LevelParser walks its arguments left to right and hands long options
 * and short clusters to take, which records occurrences and values into an ArgMatches whose
 * entries follow the option table's order. finish then checks conflicts and required options and
 * fills in defaults; any step may end parsing early, and the first ExitRequest produced is
 * returned.
 */
#include "tool/cli/parser.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "core/text/display.h"
#include "core/text/utf8.h"
#include "tool/cli/help.h"
#include "tool/cli/similarity.h"

namespace novat::cli {

// Creates one entry per option in table order, so entries_[k] belongs to options[k]; the parser
// indexes both by the same k. Each entry keeps only a non-owning view of the name.
ArgMatches::ArgMatches(std::span<const OptionSpec> options) {
  for (const OptionSpec& option : options) entries_.push_back({.long_name = option.long_name});
}

// Linear search by long name; an unknown name is a programming error and aborts rather than
// yielding an empty entry.
const ArgMatches::Entry& ArgMatches::find(std::string_view long_name) const {
  auto it = std::ranges::find(entries_, long_name, &Entry::long_name);
  if (it == entries_.end()) std::abort();  // the caller asked for an option its table lacks
  return *it;
}

bool ArgMatches::present(std::string_view long_name) const { return find(long_name).occurrences > 0; }

// The first value may have been filled from the default by finish; an option given without values,
// such as a zero-or-more list, yields nullopt.
std::optional<std::string> ArgMatches::value(std::string_view long_name) const {
  const Entry& entry = find(long_name);
  if (entry.values.empty()) return std::nullopt;
  return entry.values.front();
}

const std::vector<std::string>& ArgMatches::values(std::string_view long_name) const {
  return find(long_name).values;
}

namespace {

// A lone "-" and an empty argument are values, while "--" counts as an option here so that run can
// treat it specially.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Splits on every delimiter and keeps empty pieces: "a,,b" with ',' gives a, empty, b, and an
// empty value gives one empty piece. A zero delimiter means no splitting at all.
std::vector<std::string> split_value(std::string_view value, char delimiter) {
  std::vector<std::string> parts;
  if (delimiter == 0) {
    parts.emplace_back(value);
    return parts;
  }
  for (;;) {
    const std::size_t at = value.find(delimiter);
    parts.emplace_back(value.substr(0, at));
    if (at == std::string_view::npos) return parts;
    value.remove_prefix(at + 1);
  }
}

using NamePair = std::pair<std::string_view, std::string_view>;
using NameGroup = std::vector<std::string_view>;

// Parses the arguments of one level (the top level or one subcommand).
class LevelParser {
 public:
  // Only subcommands carry conflicts, requirements and groups; the top level gets empty spans.
  // matches_ is built from options_, which is declared before it, so the member order must stay as
  // it is.
  LevelParser(const ProgramSpec& program, const CommandSpec* command, std::span<const std::string> args)
      : program_(program),
        command_(command),
        options_(command != nullptr ? std::span<const OptionSpec>(command->options)
                                    : std::span<const OptionSpec>(program.options)),
        conflicts_(command != nullptr ? std::span<const NamePair>(command->conflicts) : std::span<const NamePair>()),
        requirements_(command != nullptr ? std::span<const NamePair>(command->requirements)
                                         : std::span<const NamePair>()),
        groups_(command != nullptr ? std::span<const NameGroup>(command->required_groups)
                                   : std::span<const NameGroup>()),
        args_(args),
        matches_(options_) {}

  // Parses options from `args[start]` on. At the top level, stops at the first
  // value (the subcommand name) and returns its index through `stop`.
  std::optional<ExitRequest> run(std::size_t start, std::size_t& stop) {
    // Remembered so that names_report_form can rescan this level's arguments from their start.
    start_ = start;
    std::size_t i = start;
    bool options_ended = false;
    while (i < args_.size()) {
      const std::string& arg = args_[i];
      // After "--" every argument is a value. At the top level the first value is the subcommand
      // name; a subcommand takes no values, so one there is an error.
      if (options_ended || !looks_like_option(arg)) {
        if (top()) {
          stop = i;
          return std::nullopt;
        }
        return usage_error(fmt::format("unexpected argument '{}' found", display::value(arg)));
      }
      if (arg == "--") {
        options_ended = true;
        ++i;
        continue;
      }
      // Both helpers advance i past everything they consume, so the loop has no increment of its
      // own.
      std::optional<ExitRequest> exit = arg.starts_with("--") ? long_option(i) : short_options(i);
      if (exit) return exit;
    }
    // Reaching the end means no value was seen, which parse reports as a missing subcommand at the
    // top level.
    stop = args_.size();
    return std::nullopt;
  }

  // Checks conflicts, then required options and requirements; then applies
  // defaults.
  std::optional<ExitRequest> finish() {
    // Conflicts are checked first, so a line with both a conflict and a missing required option
    // reports only the conflict. Defaults are filled after the checks, so a default never
    // satisfies a requirement: with c given and b only defaulted, b is still reported missing.
    if (auto exit = check_conflicts()) return exit;
    if (auto exit = check_required()) return exit;
    auto& entries = matches_.entries();
    for (std::size_t k = 0; k < options_.size(); ++k) {
      if (entries[k].occurrences == 0 && options_[k].default_value) {
        entries[k].values = split_value(*options_[k].default_value, options_[k].delimiter);
      }
    }
    return std::nullopt;
  }

  ArgMatches take_matches() { return std::move(matches_); }

  ExitRequest usage_error(std::string_view message, std::string_view tip = {}) const {
    std::string text = fmt::format("error: {}\n", message);
    if (!tip.empty()) text += fmt::format("\n  tip: {}\n", tip);
    text += fmt::format("\nUsage: {}\n\nFor more information, try '--help'.\n", usage_synopsis(program_, command_));
    // Both forms go to stderr with status 2; a subcommand's error also names the subcommand and
    // says whether its arguments ask for the report form.
    if (top()) return {std::move(text), Stream::kStderr, 2};
    return {std::move(text), Stream::kStderr, 2, command_->name, names_report_form()};
  }

 private:
  bool top() const { return command_ == nullptr; }

  // Whether this level's arguments name a report_form option, wherever the
  // parser stopped reading them.
  bool names_report_form() const {
    // Scans every argument of this level, not only those already parsed, so an option placed after
    // the rejected argument still counts. Only long forms are matched, and "--" ends the scan.
    for (std::size_t i = start_; i < args_.size(); ++i) {
      std::string_view arg = args_[i];
      if (arg == "--") return false;
      if (!arg.starts_with("--")) continue;
      arg.remove_prefix(2);
      arg = arg.substr(0, arg.find('='));
      const auto it = std::ranges::find(options_, arg, &OptionSpec::long_name);
      if (it != options_.end() && it->report_form) return true;
    }
    return false;
  }

  // For a top-level option given after the subcommand: where it belongs.
  std::string top_level_tip(std::string_view shown) const {
    return fmt::format("'{0}' is an option of '{1}' itself and goes before the subcommand: '{1} {0} {2} ...'", shown,
                       program_.name, command_->name);
  }
  bool is_top_level_option(std::string_view long_name) const {
    // version is built in at the top level rather than listed in program.options, so it is matched
    // by name, as 'V' is below.
    if (long_name == "version") return true;
    return std::ranges::find(program_.options, long_name, &OptionSpec::long_name) != program_.options.end();
  }
  bool is_top_level_short(char c) const {
    if (c == 'V') return true;
    return std::ranges::find(program_.options, c, &OptionSpec::short_name) != program_.options.end();
  }

  // long_form matters only for a subcommand: -h gives the short help and --help the long one.
  ExitRequest help(bool long_form) const {
    return {top() ? program_help(program_) : command_help(program_, *command_, long_form), Stream::kStdout, 0};
  }
  ExitRequest version() const { return {fmt::format("{} {}\n", program_.name, program_.version), Stream::kStdout, 0}; }

  std::optional<ExitRequest> long_option(std::size_t& i) {
    // Splits at the first '=', so "--name=x=y" gives the name "name" and the value "x=y". shown is
    // escaped with display::value before it appears in any message.
    std::string_view body = std::string_view(args_[i]).substr(2);
    std::optional<std::string_view> attached;
    if (const std::size_t eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const std::string shown = fmt::format("--{}", display::value(body));
    // help is built in on every level and version only at the top level. Both end the parse
    // immediately, unless a value is attached, which is an error.
    if (body == "help" || (top() && body == "version")) {
      if (attached) return value_to_flag(*attached, shown);
      return body == "help" ? help(true) : version();
    }
    auto it = std::ranges::find(options_, body, &OptionSpec::long_name);
    if (it == options_.end()) {
      // Candidates for a near-miss suggestion include the built-ins as well as the table's names.
      std::vector<std::string_view> names{"help"};
      if (top()) names.push_back("version");
      for (const OptionSpec& option : options_) names.push_back(option.long_name);
      std::string tip;
      // A top-level option placed after the subcommand gets the placement tip instead of a
      // similarity suggestion.
      if (!top() && is_top_level_option(body)) {
        tip = top_level_tip(shown);
      } else if (auto near = closest_match(body, names)) {
        tip = fmt::format("a similar argument exists: '--{}'", *near);
      }
      return usage_error(fmt::format("unexpected argument '{}' found", shown), tip);
    }
    return take(static_cast<std::size_t>(it - options_.begin()), attached, i);
  }

  std::optional<ExitRequest> short_options(std::size_t& i) {
    const std::string_view arg = args_[i];
    // Walks the cluster one character at a time. Flags are recorded and the walk continues; the
    // first value-taking option, or any option followed by '=', ends the cluster through take or
    // an error.
    for (std::size_t pos = 1; pos < arg.size(); ++pos) {
      const char c = arg[pos];
      std::optional<std::string_view> attached;
      std::string_view rest = arg.substr(pos + 1);
      // Only an '=' right after the letter marks an attached value, as in "-f=dir"; "-fdir" is
      // handled further down.
      if (rest.starts_with('=')) attached = rest.substr(1);
      if (c == 'h' || (top() && c == 'V')) {
        if (attached) return value_to_flag(*attached, c == 'h' ? "--help" : "--version");
        return c == 'h' ? help(false) : version();
      }
      auto it = std::ranges::find(options_, c, &OptionSpec::short_name);
      if (it == options_.end()) {
        // Shows only the single offending byte; short options get no similarity suggestion.
        const std::string shown = fmt::format("-{}", display::value(arg.substr(pos, 1)));
        const std::string tip = !top() && is_top_level_short(c) ? top_level_tip(shown) : std::string();
        return usage_error(fmt::format("unexpected argument '{}' found", shown), tip);
      }
      const std::size_t index = static_cast<std::size_t>(it - options_.begin());
      if (it->kind == ValueKind::kFlag && !attached) {
        // Every flag in a cluster records the cluster's own index as its position; i moves on only
        // after the whole cluster has been read.
        if (auto exit = record_occurrence(index, i)) return exit;
        continue;
      }
      // A value-taking option ends the cluster: the rest is its value.
      if (!attached && !rest.empty()) attached = rest;
      // With rest empty, as for f in "-df", take reads the next argument as the value.
      return take(index, attached, i);
    }
    ++i;
    return std::nullopt;
  }

  ExitRequest value_to_flag(std::string_view value, std::string_view shown) const {
    return usage_error(
        fmt::format("unexpected value '{}' for '{}' found; no more were expected", display::value(value), shown));
  }

  std::optional<ExitRequest> record_occurrence(std::size_t index, std::size_t position) {
    const OptionSpec& option = options_[index];
    ArgMatches::Entry& entry = matches_.entries()[index];
    // A second occurrence is allowed only for repeatable or zero-or-more options. Mixing forms, as
    // in "--mode a --mode=b", still counts as a repeat.
    if (entry.occurrences > 0 && !option.repeatable && !option.zero_or_more) {
      return usage_error(fmt::format("the argument '{}' cannot be used multiple times", option_display(option)));
    }
    // Only the first position is kept; check_conflicts orders its report by it.
    if (entry.occurrences == 0) entry.first_position = position;
    ++entry.occurrences;
    return std::nullopt;
  }

  std::optional<ExitRequest> add_value(std::size_t index, std::string_view value) {
    const OptionSpec& option = options_[index];
    // Only text values are checked for UTF-8; path values pass through as raw bytes.
    if (option.kind == ValueKind::kText && !utf8::is_valid(value)) {
      return usage_error("invalid UTF-8 was detected in one or more arguments");
    }
    auto& values = matches_.entries()[index].values;
    // Each piece of a delimited value becomes its own value, appended after the values of earlier
    // occurrences.
    for (std::string& part : split_value(value, option.delimiter)) values.push_back(std::move(part));
    return std::nullopt;
  }

  // Records one occurrence of options_[index] found at args_[i], with the value
  // attached to it if any, consuming following arguments as its values; leaves
  // `i` at the next unread argument.
  std::optional<ExitRequest> take(std::size_t index, std::optional<std::string_view> attached, std::size_t& i) {
    const OptionSpec& option = options_[index];
    // Recorded before i advances, so first_position is the index of the option itself.
    if (auto exit = record_occurrence(index, i)) return exit;
    ++i;
    if (option.kind == ValueKind::kFlag) {
      if (attached) return value_to_flag(*attached, option_display(option));
      return std::nullopt;
    }
    // An attached value is the only value, even for a zero-or-more option: "--list=a" gives just
    // a.
    if (attached) return add_value(index, *attached);
    if (option.zero_or_more) {
      // Takes each following argument until one looks like an option, "--" included; it may take
      // none.
      while (i < args_.size() && !looks_like_option(args_[i])) {
        if (auto exit = add_value(index, args_[i++])) return exit;
      }
      return std::nullopt;
    }
    // The next argument is taken only if it does not look like an option, so "-" and an empty
    // string are accepted as values.
    if (i < args_.size() && !looks_like_option(args_[i])) return add_value(index, args_[i++]);
    std::string tip;
    // At this point the next argument looks like an option, so the tip shows how to attach it with
    // '='.
    if (i < args_.size()) {
      tip = fmt::format("to pass '{0}' as a value, use '--{1}={0}'", display::value(args_[i]), option.long_name);
    }
    return usage_error(fmt::format("a value is required for '{}' but none was supplied", option_display(option)),
                       tip);
  }

  // The table position of a name used in a conflict or requirement.
  std::size_t index_of(std::string_view long_name) const {
    auto it = std::ranges::find(options_, long_name, &OptionSpec::long_name);
    if (it == options_.end()) std::abort();  // the table names an option it does not declare
    return static_cast<std::size_t>(it - options_.begin());
  }

  std::optional<ExitRequest> check_conflicts() const {
    const auto& entries = matches_.entries();
    // The earliest given option that has a conflicting partner, reported with
    // its earliest given partner.
    std::optional<std::pair<std::size_t, std::size_t>> found;
    const auto position = [&](std::size_t k) { return entries[k].first_position; };
    for (const auto& [a, b] : conflicts_) {
      const std::size_t ia = index_of(a), ib = index_of(b);
      if (entries[ia].occurrences == 0 || entries[ib].occurrences == 0) continue;
      // Orders each pair so that its earlier-given member comes first.
      std::pair<std::size_t, std::size_t> pair = position(ia) < position(ib) ? std::pair{ia, ib} : std::pair{ib, ia};
      // Keeps the pair whose first member came earliest, and breaks a tie on that member by its
      // partner's position. For "run --name n --level 1 -f p --b y --a x", the a/b pair starts at
      // b (index 7) and the a/file pair starts at file (index 5), so file and a are reported.
      if (!found || position(pair.first) < position(found->first) ||
          (pair.first == found->first && position(pair.second) < position(found->second))) {
        found = pair;
      }
    }
    if (!found) return std::nullopt;
    return usage_error(fmt::format("the argument '{}' cannot be used with '{}'", option_display(options_[found->first]),
                                   option_display(options_[found->second])));
  }

  std::optional<ExitRequest> check_required() const {
    const auto& entries = matches_.entries();
    std::vector<bool> missing(options_.size());
    for (std::size_t k = 0; k < options_.size(); ++k) {
      // All missing options are gathered before anything is reported, so they appear in one error
      // in table order.
      missing[k] = options_[k].required && entries[k].occurrences == 0;
    }
    for (const auto& [a, b] : requirements_) {
      const std::size_t ia = index_of(a), ib = index_of(b);
      // A requirement applies only when its source occurred; its target is then reported like a
      // required option.
      if (entries[ia].occurrences > 0 && entries[ib].occurrences == 0) missing[ib] = true;
    }
    std::string lines;
    for (std::size_t k = 0; k < options_.size(); ++k) {
      if (missing[k]) lines += fmt::format("\n  {}", option_display(options_[k]));
    }
    // A group none of whose options occurred, unless one of them is listed
    // above already: "<--a <A>|--b <B>>".
    for (const NameGroup& group : groups_) {
      const bool met = std::ranges::any_of(group, [&](std::string_view name) {
        // A group counts as met if a member occurred or is already listed as missing, so no option
        // is listed twice.
        return entries[index_of(name)].occurrences > 0 || missing[index_of(name)];
      });
      if (met) continue;
      std::string alternatives;
      for (std::string_view name : group) {
        if (!alternatives.empty()) alternatives += '|';
        alternatives += option_display(options_[index_of(name)]);
      }
      lines += fmt::format("\n  <{}>", alternatives);
    }
    if (lines.empty()) return std::nullopt;
    return usage_error(fmt::format("the following required arguments were not provided:{}", lines));
  }

  const ProgramSpec& program_;
  const CommandSpec* command_;
  std::span<const OptionSpec> options_;
  std::span<const NamePair> conflicts_;
  std::span<const NamePair> requirements_;
  std::span<const NameGroup> groups_;
  std::span<const std::string> args_;
  std::size_t start_ = 0;  // this level's first argument
  ArgMatches matches_;
};

// The built-in `help` subcommand: `help` alone or `help help` shows the
// program's help, `help <command>` that command's full help.
ExitRequest help_command(const ProgramSpec& program, std::span<const std::string> names, const LevelParser& top) {
  // "help help" is treated like "help" alone.
  if (names.empty() || names.front() == "help") return {program_help(program), Stream::kStdout, 0};
  auto it = std::ranges::find(program.commands, std::string_view(names.front()), &CommandSpec::name);
  if (it == program.commands.end()) {
    return top.usage_error(fmt::format("unrecognized subcommand '{}'", display::value(names.front())));
  }
  // Only one name is accepted after help; a second one is reported as unrecognized.
  if (names.size() > 1) return top.usage_error(fmt::format("unrecognized subcommand '{}'", display::value(names[1])));
  return {command_help(program, *it, true), Stream::kStdout, 0};
}

}  // namespace

ParseOutcome parse(const ProgramSpec& program, std::span<const std::string> args) {
  // Calling with no arguments prints the program's help, but as an error: on stderr with status 2.
  if (args.empty()) return ExitRequest{program_help(program), Stream::kStderr, 2};

  LevelParser top(program, nullptr, args);
  std::size_t stop = 0;
  if (auto exit = top.run(0, stop)) return *std::move(exit);
  // A stop at the end means only options were given and no subcommand was named.
  if (stop == args.size()) {
    return top.usage_error(fmt::format("'{}' requires a subcommand but one was not provided", program.name));
  }

  const std::string& name = args[stop];
  // help is answered before the top level is finished, so on this path the top level's required
  // options are not checked.
  if (name == "help") return help_command(program, args.subspan(stop + 1), top);
  auto it = std::ranges::find(program.commands, std::string_view(name), &CommandSpec::name);
  if (it == program.commands.end()) {
    std::vector<std::string_view> names;
    for (const CommandSpec& command : program.commands) names.push_back(command.name);
    std::string tip;
    // The suggestion is searched among subcommand names only.
    if (auto near = closest_match(name, names)) tip = fmt::format("a similar subcommand exists: '{}'", *near);
    return top.usage_error(fmt::format("unrecognized subcommand '{}'", display::value(name)), tip);
  }
  // The top level is finished before the subcommand is read, so its errors take precedence over
  // any in the subcommand's arguments.
  if (auto exit = top.finish()) return *std::move(exit);

  LevelParser sub(program, &*it, args);
  std::size_t end = 0;
  // The subcommand parser starts right after its name and fills matches for its own table,
  // separate from the top level's.
  if (auto exit = sub.run(stop + 1, end)) return *std::move(exit);
  if (auto exit = sub.finish()) return *std::move(exit);
  return ParsedCommandLine{top.take_matches(), it->name, sub.take_matches()};
}

}  // namespace novat::cli
