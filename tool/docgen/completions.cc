/*
 * Writes bash, zsh and fish completion scripts as text from a ProgramSpec: the top-level options,
 * each command with its options, and the built-in help command. Shared helpers turn an OptionSpec
 * into its names, a one-line description and its conflicting options, and each shell has its own
 * quoting and spec builders. Within a command, repeatable and zero_or_more options are offered
 * again after use, while the others are dropped once given. In zsh and fish this also holds for
 * top-level options, but bash offers them every time.
 */
#include "tool/docgen/completions.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tool/cli/help.h"
#include "tool/docgen/summary.h"

namespace novat::docgen {
namespace {

using cli::CommandSpec;
using cli::OptionSpec;
using cli::ProgramSpec;
using cli::ValueHint;
using cli::ValueKind;

// As --help lists the built-in help command.
constexpr std::string_view kHelpAbout = cli::kHelpCommandAbout;
constexpr std::string_view kVerboseAbout = "Also write debug log records";

// Any kind other than kFlag takes a value. This decides whether a shell waits for a value after
// the option name and whether a value action or pattern is written.
bool takes_value(const OptionSpec& option) { return option.kind != ValueKind::kFlag; }

// Returns the first sentence of the option's help. When the help is empty, it returns
// kVerboseAbout for the option named verbose and an empty view otherwise, which fish then skips
// (no -d) and zsh renders as empty brackets.
std::string_view description_of(const OptionSpec& option) {
  if (!option.help.empty()) return first_sentence(option.help);
  if (option.long_name == "verbose") return kVerboseAbout;
  return {};
}

// "-o --output" / "--tree": every name the option answers to.
std::string names_of(const OptionSpec& option, std::string_view separator) {
  std::string out;
  // A short_name of 0 means the option has none. With separator "|" this gives "-o|--output", a
  // bash case pattern; with " " it gives a word list.
  if (option.short_name != 0) out += fmt::format("-{}{}", option.short_name, separator);
  return out + fmt::format("--{}", option.long_name);
}

// Every command name, the built-in help last, separated by single spaces.
std::string command_names(const ProgramSpec& program) {
  std::string out;
  // Every name is followed by a space, so help is appended without one: commands a and b give "a b
  // help".
  for (const CommandSpec& command : program.commands) out += fmt::format("{} ", command.name);
  return out + "help";
}

// The names of the options that conflict with `option` in `command`.
std::vector<std::string_view> conflicts_of(const CommandSpec& command, const OptionSpec& option) {
  std::vector<std::string_view> out;
  // Conflict pairs are unordered, so the option may stand on either side and both sides are
  // checked.
  for (const auto& [a, b] : command.conflicts) {
    if (a == option.long_name) out.push_back(b);
    if (b == option.long_name) out.push_back(a);
  }
  return out;
}

// ---- bash -----------------------------------------------------------------

std::string bash_function_name(std::string_view program) {
  std::string out = "_";
  // Hyphens become underscores in the shell function name, so a program a-b gets _a_b.
  for (char c : program) out += c == '-' ? '_' : c;
  return out;
}

// `case` patterns "a|b|c" of the names of the options that match `keep`.
template <typename Keep>
std::string bash_patterns(const std::vector<OptionSpec>& options, Keep keep) {
  std::string out;
  for (const OptionSpec& option : options) {
    if (!keep(option)) continue;
    // The names of several options are joined into one pattern, such as -o|--output|--tree.
    if (!out.empty()) out += '|';
    out += names_of(option, "|");
  }
  return out;
}

// Emits one branch of the generated `case $cmd` for this command. When the previous word is a
// value-taking option, value_of selects a path completion or no candidates at all, and the
// function returns before any option names are offered. Otherwise each option goes through _offer,
// as "many" when repeatable or zero_or_more and "once" otherwise.
void append_bash_command(std::string& out, std::string_view fn, const CommandSpec& command) {
  out += fmt::format("        {})\n", command.name);
  const auto files = bash_patterns(command.options, [](const OptionSpec& o) { return o.hint == ValueHint::kFile; });
  const auto dirs =
      bash_patterns(command.options, [](const OptionSpec& o) { return o.hint == ValueHint::kDirectory; });
  const auto texts = bash_patterns(
      command.options, [](const OptionSpec& o) { return takes_value(o) && o.hint == ValueHint::kNone; });
  // The value_of case block is written only when at least one of the three pattern lists is
  // non-empty, and each pattern line only when its own list is.
  if (!files.empty() || !dirs.empty() || !texts.empty()) {
    out += "            case $value_of in\n";
    if (!files.empty()) out += fmt::format("                {}) {}_paths -f; return 0 ;;\n", files, fn);
    if (!dirs.empty()) out += fmt::format("                {}) {}_paths -d; return 0 ;;\n", dirs, fn);
    // Free-text values get no candidates: return 0 leaves COMPREPLY empty instead of falling
    // through to offer option names.
    if (!texts.empty()) out += fmt::format("                {}) return 0 ;;\n", texts);
    out += "            esac\n";
  }
  for (const OptionSpec& option : command.options) {
    const bool many = option.repeatable || option.zero_or_more;
    out += fmt::format("            {}_offer {} {}\n", fn, many ? "many" : "once", names_of(option, " "));
  }
  // -h/--help is offered once per command, after the command's own options.
  out += fmt::format("            {}_offer once -h --help\n", fn);
  out += "            ;;\n";
}

// ---- zsh ------------------------------------------------------------------

// `text` for a single-quoted zsh word.
std::string zsh_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      // Inside single quotes, a quote is written as '\'' (close, escaped quote, reopen). The
      // caller supplies the outer quotes.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

// `text` inside the [description] of an _arguments spec: brackets and
// backslashes escaped.
std::string zsh_description(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The escaping happens before zsh_quoted, so the added backslash stays literal inside the
    // single quotes for _arguments to read.
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return zsh_quoted(out);
}

// `text` as the message or name part of a spec: colons and backslashes escaped.
std::string zsh_colon_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return zsh_quoted(out);
}

std::string zsh_action(const OptionSpec& option) {
  switch (option.hint) {
    case ValueHint::kFile: return "_files";
    case ValueHint::kDirectory: return "_files -/";
    case ValueHint::kNone: break;
  }
  // A free-text value gets an action of a single space, which makes _arguments show the message
  // without generating any candidates.
  return " ";
}

// One _arguments spec, quoted: '(exclusions)'{-o+,--output=}'[desc]:VALUE:action'.
std::string zsh_option_spec(const CommandSpec& command, const OptionSpec& option) {
  // Once-only options exclude their own names, so zsh stops offering them after they are given;
  // conflicting options are excluded in either case. Example: a once-only file option -o/--output
  // that conflicts with --tree gives '(-o --output --tree)'{-o+,--output=}'[desc]:OUTPUT:_files'.
  const bool many = option.repeatable || option.zero_or_more;
  std::vector<std::string> excluded;
  if (!many) {
    if (option.short_name != 0) excluded.push_back(fmt::format("-{}", option.short_name));
    excluded.push_back(fmt::format("--{}", option.long_name));
  }
  for (std::string_view other : conflicts_of(command, option)) excluded.push_back(fmt::format("--{}", other));

  std::string out = "'";
  if (!excluded.empty()) out += fmt::format("({})", fmt::join(excluded, " "));
  if (many) out += '*';
  const std::string_view value_suffix = takes_value(option) ? "=" : "";
  // The brace form is left outside the quotes so zsh expands it into one spec per name. The + lets
  // the short option take its value attached or as the next word, and = lets the long option take
  // --name=value or the next word.
  if (option.short_name != 0) {
    out += fmt::format("'{{-{}{},--{}{}}}'", option.short_name, takes_value(option) ? "+" : "", option.long_name,
                       value_suffix);
  } else {
    out += fmt::format("--{}{}", option.long_name, value_suffix);
  }
  out += fmt::format("[{}]", zsh_description(description_of(option)));
  if (takes_value(option)) {
    out += fmt::format(":{}:{}", zsh_colon_escaped(option.value_name), zsh_action(option));
  }
  return out + "'";
}

// ---- fish -----------------------------------------------------------------

// `text` as a single-quoted fish word.
std::string fish_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The fish function names the script defines, after the program's name.
std::string fish_function(std::string_view program, std::string_view what) {
  std::string out = "__";
  // Example: program a-b with what "given" gives "__a_b_given", the name the script's own function
  // is defined under.
  for (char c : program) out += c == '-' ? '_' : c;
  return fmt::format("{}_{}", out, what);
}

// `condition` (the command is being completed) and, for an option that may
// occur once, that none of its names has been given yet.
std::string fish_condition(std::string_view program, std::string_view condition, const OptionSpec& option) {
  // Options that may repeat stay offered however often they have been given.
  if (option.repeatable || option.zero_or_more) return std::string(condition);
  // Example: condition C and a once-only flag -v/--verbose give "C; and not __P_given flag -v
  // --verbose", where P is the program name with hyphens replaced.
  return fmt::format("{}; and not {} {} {}", condition, fish_function(program, "given"),
                     takes_value(option) ? "value" : "flag", names_of(option, " "));
}

std::string fish_option(std::string_view program, std::string_view condition, const OptionSpec& option) {
  std::string out =
      fmt::format("complete -c {} -n {}", program, fish_quoted(fish_condition(program, condition, option)));
  if (option.short_name != 0) out += fmt::format(" -s {}", option.short_name);
  out += fmt::format(" -l {}", option.long_name);
  // A flag is treated as kNone whatever its hint, so it never gets file or directory candidates.
  switch (option.kind == ValueKind::kFlag ? ValueHint::kNone : option.hint) {
    // -r requires a value and -F forces file completion, which the script otherwise turns off for
    // the whole program with complete -f.
    case ValueHint::kFile: out += " -r -F"; break;
    // -x requires a value and offers no files; the candidates come from the generated directories
    // function instead.
    case ValueHint::kDirectory: out += fmt::format(" -x -a '({})'", fish_function(program, "directories")); break;
    case ValueHint::kNone:
      // A free-text value still requires an argument but offers nothing for it.
      if (takes_value(option)) out += " -x";
      break;
  }
  const std::string_view description = description_of(option);
  if (!description.empty()) out += fmt::format(" -d {}", fish_quoted(description));
  return out + "\n";
}

}  // namespace

// Builds the script around the per-command branches: first the helper functions and the word scan,
// then the top-level case ('' for no command yet, and help), then one branch per command and the
// final compgen. In the generated scan, every word after the command has any =value cut off and is
// recorded in `used`, which _offer checks for once-only options.
std::string bash_completion(const ProgramSpec& program) {
  const std::string fn = bash_function_name(program.name);
  std::string top_flags;
  std::string top_with_value;
  // top_flags lists every top-level name, space-separated, for offering. top_with_value gathers
  // the names of value-taking options into one case pattern.
  for (const OptionSpec& option : program.options) {
    top_flags += names_of(option, " ") + " ";
    if (!takes_value(option)) continue;
    if (!top_with_value.empty()) top_with_value += '|';
    top_with_value += names_of(option, "|");
  }
  // Literal shell braces are doubled ({{ }}) because fmt treats single braces as fields. {0} is
  // the program name and {1} the function name.
  std::string out = fmt::format(
      "# bash completion for {0}, generated from its command table.\n"
      "\n"
      "# Adds the option names given to the candidates in `opts`, unless the option\n"
      "# may occur only once ($1 is \"once\") and one of its names is already in `used`.\n"
      "{1}_offer() {{\n"
      "    local rule=$1 name\n"
      "    shift\n"
      "    if [[ $rule == once ]]; then\n"
      "        for name in \"$@\"; do\n"
      "            [[ $used == *\" $name \"* ]] && return 0\n"
      "        done\n"
      "    fi\n"
      "    opts+=\" $*\"\n"
      "}}\n"
      "\n"
      "# Completes `cur` as a path: -f any file, -d directories only.\n"
      "{1}_paths() {{\n"
      "    local IFS=$'\\n'\n"
      "    COMPREPLY=( $(compgen \"$1\" -- \"$cur\") )\n"
      "    compopt -o filenames 2>/dev/null\n"
      "    return 0\n"
      "}}\n"
      "\n"
      "{1}() {{\n"
      "    local cur=${{COMP_WORDS[COMP_CWORD]}} prev= value_of= cmd= cmd_at=0 i word used=' ' opts=\n"
      "    (( COMP_CWORD > 0 )) && prev=${{COMP_WORDS[COMP_CWORD-1]}}\n"
      "    COMPREPLY=()\n"
      "    # The option whose value is being completed; bash splits \"--name=value\"\n"
      "    # into \"--name\", \"=\" and \"value\".\n"
      "    if [[ $cur == = ]]; then\n"
      "        value_of=$prev cur=\n"
      "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
      "        value_of=${{COMP_WORDS[COMP_CWORD-2]}}\n"
      "    elif [[ $prev == -* ]]; then\n"
      "        value_of=$prev\n"
      "    fi\n"
      "    # The command is the first word that is not a top-level option.\n"
      "    for (( i = 1; i < COMP_CWORD; i++ )); do\n"
      "        word=${{COMP_WORDS[i]}}\n"
      "        if [[ -n $cmd ]]; then\n"
      "            used+=\"${{word%%=*}} \"\n"
      "            continue\n"
      "        fi\n"
      "        case $word in\n",
      program.name, fn);
  // During the scan, a top-level option that takes a value also consumes the next word, so its
  // value is not taken for the command name. The line is left out when no such option exists.
  if (!top_with_value.empty()) out += fmt::format("            {}) (( i++ )) ;;\n", top_with_value);
  out += fmt::format(
      "            -*) ;;\n"
      "            *) cmd=$word cmd_at=$i ;;\n"
      "        esac\n"
      "    done\n"
      "    case $cmd in\n"
      "        '')\n"
      "            if [[ $cur == -* ]]; then\n"
      "                opts='{0}-h --help -V --version'\n"
      "            else\n"
      "                opts='{1}'\n"
      "            fi\n"
      "            ;;\n"
      "        help)\n"
      "            (( COMP_CWORD == cmd_at + 1 )) && opts='{1}'\n"
      "            ;;\n",
      top_flags, command_names(program));
  // Each command adds its `name)` branch to `case $cmd`, after the help branch.
  for (const CommandSpec& command : program.commands) append_bash_command(out, fn, command);
  out += fmt::format(
      "    esac\n"
      "    COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n"
      "    return 0\n"
      "}}\n"
      "\n"
      "complete -F {} {}\n",
      fn, program.name);
  // The script ends by registering the function with complete -F for the program's name.
  return out;
}

// The #compdef header lets zsh autoload the file. The closing block runs the function directly
// when zsh calls it as the completer, and otherwise registers it with compdef.
std::string zsh_completion(const ProgramSpec& program) {
  const std::string fn = fmt::format("_{}", program.name);
  std::string out = fmt::format(
      "#compdef {0}\n"
      "# zsh completion for {0}, generated from its command table.\n"
      "\n"
      "{1}_commands() {{\n"
      "  local -a commands=(\n",
      program.name, fn);
  for (const CommandSpec& command : program.commands) {
    // Each command becomes a quoted 'name:description' entry for _describe, using the first
    // sentence of its about.
    out += fmt::format("    '{}'\n", zsh_quoted(fmt::format("{}:{}", command.name, first_sentence(command.about))));
  }
  out += fmt::format(
      "    '{}'\n"
      "  )\n"
      "  _describe -t commands '{} command' commands\n"
      "}}\n"
      "\n"
      "{}() {{\n"
      "  local curcontext=$curcontext state line ret=1\n"
      "  typeset -A opt_args\n"
      "  _arguments -C -s \\\n",
      zsh_quoted(fmt::format("help:{}", kHelpAbout)), program.name, fn);
  // The top-level options are wrapped in a CommandSpec built from only the program's name and
  // options, so zsh_option_spec can serve them. No conflict lists are taken from program.
  const CommandSpec top{.name = program.name, .options = program.options};
  for (const OptionSpec& option : program.options) out += fmt::format("    {} \\\n", zsh_option_spec(top, option));
  // '(- *)' makes -h and -V exclude all other options and arguments. ': :…_commands' completes the
  // first word as a command, and '*:: :->command' hands the remaining words to the state branch
  // with words renumbered so that words[1] is the command.
  out += fmt::format(
      "    '(- *)'{{-h,--help}}'[Print help]' \\\n"
      "    '(- *)'{{-V,--version}}'[Print version]' \\\n"
      "    ': :{0}_commands' \\\n"
      "    '*:: :->command' && ret=0\n"
      "  if [[ $state == command ]]; then\n"
      "    curcontext=${{curcontext%:*:*}}:{1}-$words[1]:\n"
      "    case $words[1] in\n",
      fn, program.name);
  // Each command gets its own _arguments call in the case on words[1], after curcontext has been
  // narrowed to program-command.
  for (const CommandSpec& command : program.commands) {
    out += fmt::format("      ({})\n        _arguments -s \\\n", command.name);
    for (const OptionSpec& option : command.options) {
      out += fmt::format("          {} \\\n", zsh_option_spec(command, option));
    }
    out += "          '(- *)'{-h,--help}'[Print help]' && ret=0\n        ;;\n";
  }
  out += fmt::format(
      "      (help)\n"
      "        _arguments ': :{0}_commands' && ret=0\n"
      "        ;;\n"
      "    esac\n"
      "  fi\n"
      "  return ret\n"
      "}}\n"
      "\n"
      "if [[ $funcstack[1] == {0} ]]; then\n"
      "  {0} \"$@\"\n"
      "else\n"
      "  compdef {0} {1}\n"
      "fi\n",
      fn, program.name);
  return out;
}

// complete -c P -f turns off file completion for the whole program; only file-hinted options turn
// it back on with -F. Top-level entries are guarded by __fish_use_subcommand, which holds while no
// command has been typed. Each command's entries are guarded by __fish_seen_subcommand_from with
// its name.
std::string fish_completion(const ProgramSpec& program) {
  std::string out = fmt::format(
      "# fish completion for {0}, generated from its command table.\n"
      "\n"
      "# Whether an option is already on the command line under one of the names\n"
      "# given after its kind (\"value\" or \"flag\"): \"-o\", \"--output\", or with its\n"
      "# value attached, \"-ofile\", \"--output=file\".\n"
      "function {1}\n"
      "    set -l names $argv[2..]\n"
      "    set -l tokens (commandline -opc)[2..]\n"
      "    # An option that takes a value, alone in the last word, is still waiting\n"
      "    # for it: that value is what is being completed.\n"
      "    if test $argv[1] = value; and set -q tokens[1]; and contains -- $tokens[-1] $names\n"
      "        set -e tokens[-1]\n"
      "    end\n"
      "    for token in $tokens\n"
      "        for name in $names\n"
      "            if string match -q -- $name $token; or string match -q -- \"$name=*\" $token\n"
      "                return 0\n"
      "            end\n"
      "            if string match -qr -- '^-[^-]$' $name; and string match -q -- \"$name?*\" $token\n"
      "                return 0\n"
      "            end\n"
      "        end\n"
      "    end\n"
      "    return 1\n"
      "end\n"
      "\n"
      "# The directories that complete the value being typed. For \"--tree=ke\" the\n"
      "# value is \"ke\": fish puts the \"--tree=\" back in front of each candidate.\n"
      "function {2}\n"
      "    __fish_complete_directories (commandline -ct | string replace -r -- '^--[^=]*=' '')\n"
      "end\n"
      "\n"
      "complete -c {0} -f\n",
      program.name, fish_function(program.name, "given"), fish_function(program.name, "directories"));
  constexpr std::string_view kTop = "__fish_use_subcommand";
  for (const OptionSpec& option : program.options) out += fish_option(program.name, kTop, option);
  out += fmt::format("complete -c {} -n {} -s h -l help -d 'Print help'\n", program.name, kTop);
  out += fmt::format("complete -c {} -n {} -s V -l version -d 'Print version'\n", program.name, kTop);
  for (const CommandSpec& command : program.commands) {
    out += fmt::format("complete -c {} -n {} -a {} -d {}\n", program.name, kTop, command.name,
                       fish_quoted(first_sentence(command.about)));
  }
  // The help command is offered alongside the real commands at the top level, with kHelpAbout as
  // its description.
  out += fmt::format("complete -c {} -n {} -a help -d {}\n", program.name, kTop, fish_quoted(kHelpAbout));
  for (const CommandSpec& command : program.commands) {
    const std::string condition = fmt::format("__fish_seen_subcommand_from {}", command.name);
    for (const OptionSpec& option : command.options) out += fish_option(program.name, condition, option);
    // This condition is quoted because it contains a space, unlike the bare kTop.
    out += fmt::format("complete -c {} -n {} -s h -l help -d 'Print help'\n", program.name, fish_quoted(condition));
  }
  // After help, only command names are offered; -x requires a value and keeps files out.
  out += fmt::format("complete -c {} -n '__fish_seen_subcommand_from help' -x -a {}\n", program.name,
                     fish_quoted(command_names(program)));
  return out;
}

}  // namespace novat::docgen
