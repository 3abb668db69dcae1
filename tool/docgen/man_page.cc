/*
 * Renders a ProgramSpec as a roff manual page with the man macros, in a fixed section order: NAME,
 * SYNOPSIS, DESCRIPTION, OPTIONS, COMMANDS, EXIT STATUS, ENVIRONMENT, FILES, EXAMPLES. Commands
 * and options come from the table, while the description, exit statuses, environment, files and
 * examples are constant tables here. kOptionNotes adds text to chosen options of chosen commands.
 * Text passes through roff_escape (plain), roff_markdown (help texts) or roff_bold/roff_italic
 * (terms), and append_option, append_entry and append_paragraphs build the .TP and .PP blocks.
 */
#include "tool/docgen/man_page.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tool/cli/help.h"
#include "tool/docgen/roff.h"
#include "tool/docgen/summary.h"

namespace novat::docgen {
namespace {

using cli::CommandSpec;
using cli::OptionSpec;
using cli::ProgramSpec;
using cli::ValueKind;

// A term and what it means, for the .TP lists of the fixed sections.
struct Entry {
  std::string_view term;
  std::string_view text;
};

// The DESCRIPTION paragraphs, in order. Each is escaped as plain text, not Markdown, and they are
// separated by .PP.
constexpr std::string_view kDescription[] = {
    "novat-build-sign runs inside release pipelines. For every build of a NOVAT component on every target it writes "
    "a signed build manifest (JSON) whose signature is hybrid: a classical Ed25519 signature (RFC 8032) and a "
    "post-quantum ML-DSA-65 signature (FIPS 204) that also covers the Ed25519 one, both derived from two 32-byte "
    "seed files held by the pipeline. It can also sign a directory tree or a function-level manifest, write a signed "
    "contribution object into an outbox, generate and print keys, self-test its cryptography, register a release "
    "with a registry service over HTTP(S), and verify signed manifests and contributions.",
    "An option takes its value as the next argument or after an equals sign (--build-id abc or --build-id=abc); "
    "the short options -o also take -ovalue. Options whose value is shown as [<VALUE>...] take every following "
    "argument up to the next option. Text values must be valid UTF-8; path values take any bytes.",
    "Results go to standard output: the manifest written without -o, the pubkey document, the self-test line, the "
    "lines of verify. Progress and diagnostics go to standard error.",
    "Progress: while sign or verify hashes an executable (--binary) or a tree (--tree) for longer than half a "
    "second, a line on standard error shows how far it has got (for one file the percentage and the time left, for "
    "a tree files and bytes per second), when standard error is a terminal and TERM is set and not dumb; it is "
    "erased before any other output. NO_COLOR does not turn it off; to silence it, redirect standard error or set "
    "TERM=dumb.",
};

// Rendered as a .TP list with bold terms, like kEnvironment.
constexpr Entry kExitStatus[] = {
    {"0", "Success; also help and version, printed on standard output."},
    {"1",
     "The command failed: an input could not be read or written, a check of verify did not hold, the registry "
     "refused a request. The error report is on standard error: \"Error: \" and the message, then the chain of "
     "causes."},
    {"2",
     "The command line was rejected: the usage error is on standard error. An empty command line prints the help "
     "on standard error with this status."},
};

constexpr Entry kEnvironment[] = {
    {"NO_COLOR", "When set to a non-empty value, log lines carry no ANSI colours. An empty value counts as unset."},
    {"NOVAT_HOME",
     "The root of the outbox that sign --on-behalf-of ... --delegation-ref ... writes into. When it is unset or "
     "empty, the root is $HOME/novat, else $USERPROFILE/novat, else ./novat."},
    {"HOME, USERPROFILE", "Where the outbox root lies when NOVAT_HOME is not set (see NOVAT_HOME)."},
    {"REGISTRY_URL", "The registry base URL for register when --registry-url is not given."},
    {"REGISTRY_ADMIN_TOKEN",
     "The bearer token register sends to the registry; needed unless --dry-run is given. It is never printed."},
    {"http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY",
     "The proxy register sends its requests through, for http:// and https:// registries, as libcurl reads these "
     "variables (for example http://proxy.example.org:3128)."},
    {"no_proxy, NO_PROXY",
     "Comma-separated host names, domains and addresses that register reaches directly, without the proxy."},
    {"SSL_CERT_FILE",
     "A PEM bundle of CA certificates that the registry's HTTPS certificate is verified against instead of the "
     "system's store, for a registry behind a private CA."},
    {"SSL_CERT_DIR",
     "A directory of hashed CA certificates (as c_rehash(1) lays them out) used beside SSL_CERT_FILE for the same "
     "purpose."},
};

// Rendered as a .TP list with italic terms, after a fixed introductory sentence.
constexpr Entry kFiles[] = {
    {"ed25519.seed", "The Ed25519 seed (private key), 32 raw bytes, mode 0600."},
    {"ed25519.pub", "The Ed25519 public key, 32 raw bytes."},
    {"mldsa65.secret", "The ML-DSA-65 key-generation seed, 32 raw bytes, mode 0600."},
    {"mldsa65.pub", "The ML-DSA-65 public key, 1952 raw bytes."},
    {"ROOT/ceg/outbox/build_manifest_contribution/BUILD_ID-TARGET.json",
     "The contribution object that sign --on-behalf-of ... --delegation-ref ... writes (ROOT: see NOVAT_HOME). "
     "Every character of BUILD_ID-TARGET other than ASCII letters, digits, \"-\", \".\" and \"_\" becomes \"_\". "
     "The file is written under a hidden temporary name in the same directory and renamed into place."},
};

// An example: what it does, then the shell lines.
struct Example {
  std::string_view what;
  std::string_view lines;
};

// Each line fits an 80-column terminal at the page's indent.
constexpr Example kExamples[] = {
    {"Make a key pair once, and print its public half for an operator to approve:",
     "novat-build-sign generate-keys --output-dir keys/\n"
     "novat-build-sign pubkey --ed25519-seed keys/ed25519.seed \\\n"
     "    --mldsa-secret keys/mldsa65.secret --key-id ci-runner-7 \\\n"
     "    > ci-runner-7.pub.json"},
    {"Sign one executable:",
     "novat-build-sign sign --primitive warden --build-id release/1.2 \\\n"
     "    --target x86_64-unknown-linux-gnu \\\n"
     "    --binary target/release/warden --binary-version 1.2.0 \\\n"
     "    --ed25519-seed keys/ed25519.seed \\\n"
     "    --mldsa-secret keys/mldsa65.secret \\\n"
     "    --key-id ci-runner-7 -o warden.json"},
    {"Sign a directory tree, leaving out caches:",
     "novat-build-sign sign --primitive optic --build-id r42 \\\n"
     "    --target python-source-tree --binary-version 4.2.0 \\\n"
     "    --ed25519-seed keys/ed25519.seed \\\n"
     "    --mldsa-secret keys/mldsa65.secret \\\n"
     "    --key-id ci-runner-7 -o optic.json --tree dist/optic \\\n"
     "    --tree-exempt-dir __pycache__ .git --tree-exempt-ext pyc"},
    {"Register a release of two targets (preview it first with --dry-run):",
     "export REGISTRY_ADMIN_TOKEN=...\n"
     "novat-build-sign register --project novat-envoy \\\n"
     "    --binary-version 2.7.10 --build-id \"$GIT_SHA\" \\\n"
     "    --target x86_64-unknown-linux-gnu:out/x86_64.json \\\n"
     "    --target aarch64-unknown-linux-gnu:out/aarch64.json \\\n"
     "    --ed25519-seed keys/ed25519.seed \\\n"
     "    --mldsa-secret keys/mldsa65.secret \\\n"
     "    --key-id ci-runner-7 \\\n"
     "    --registry-url https://registry.example.org"},
    {"Verify a manifest and the executable it names:",
     "novat-build-sign verify --manifest warden.json \\\n"
     "    --pubkey-json ci-runner-7.pub.json --key-id ci-runner-7 \\\n"
     "    --binary target/release/warden"},
    {"Verify a manifest from any runner of a fleet, each approved by its pubkey document:",
     "novat-build-sign verify --manifest warden.json \\\n"
     "    --trusted-keys approved-runners/ --json"},
};

// What the page adds to an option's help text, where --help is too short to
// say it: (command, option, sentences).
struct OptionNote {
  std::string_view command;
  std::string_view option;
  std::string_view text;
};

// Looked up by command name and option long name in option_note. An option without an entry gets
// nothing added, and an entry whose pair matches nothing never appears.
constexpr OptionNote kOptionNotes[] = {
    {"verify", "trusted-keys",
     "Only entries whose names end in .json and do not start with a dot are read, links followed; each must be a "
     "regular file of at most 64 KiB holding a document with a key_id. The whole directory is refused, naming the "
     "file, when a document cannot be read or parsed, when its fingerprint does not match its keys, when two "
     "documents name one key id or hold the same keys, and unread when it holds more than 1024 documents. A key id "
     "that no document names fails the check, listing the known ones."},
    {"register", "build-hash",
     "The value hashed for each target is the binary_hash of its manifest, not its manifest_hash: the derived "
     "build_hash is \"sha256:\" and the SHA-256 of one line NAME:BINARY_HASH per target, in ascending byte order "
     "of the names, each line ending with a line feed."},
};

// Linear search: the first entry whose command and option both match wins, and no match gives an
// empty view.
std::string_view option_note(const CommandSpec& command, const OptionSpec& option) {
  for (const OptionNote& note : kOptionNotes) {
    if (note.command == command.name && note.option == option.long_name) return note.text;
  }
  return {};
}

// The top-level options' descriptions where the table leaves them empty.
std::string_view top_level_text(const OptionSpec& option) {
  // The top-level help is used whole, not cut to its first sentence as the completions do. The
  // fallback for verbose is longer than kVerboseAbout in the completions.
  if (!option.help.empty()) return option.help;
  if (option.long_name == "verbose") {
    return "Also write debug log records (only the network layer of register logs). Accepted only before COMMAND.";
  }
  return {};
}

// "\fB\-o\fR, \fB\-\-output\fR \fIOUTPUT\fR", "\fB\-\-tree\-include\fR [\fITREE_INCLUDE\fR...]".
std::string option_term(const OptionSpec& option) {
  std::string out;
  if (option.short_name != 0) out += roff_bold(fmt::format("-{}", option.short_name)) + ", ";
  out += roff_bold(fmt::format("--{}", option.long_name));
  // A flag shows no value. A zero_or_more option shows its value name in brackets followed by
  // "...", and any other option shows the bare italic name.
  if (option.kind == ValueKind::kFlag) return out;
  if (option.zero_or_more) return out + " [" + roff_italic(option.value_name) + "...]";
  return out + " " + roff_italic(option.value_name);
}

// The option as a command's synopsis shows it: "\fB\-\-output\-dir\fR \fIOUTPUT_DIR\fR".
std::string synopsis_term(const OptionSpec& option) {
  // Copying the option and clearing short_name reuses option_term while showing only the long
  // name.
  OptionSpec long_only = option;
  long_only.short_name = 0;
  return option_term(long_only);
}

// Example: {a, b} gives "--a, --b"; an empty list gives empty text.
std::string joined_options(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += fmt::format("--{}", name);
  }
  return out;
}

// The rules the table states for `option` inside `command`, as sentences.
std::string option_rules(const CommandSpec& command, const OptionSpec& option) {
  // Rules are collected in a fixed order: required, repetition, delimiter, default, conflicts,
  // needs. Example: a required option with default "x" that conflicts with --tree gives: Required.
  // Default: "x". Cannot be used with --tree.
  std::vector<std::string> rules;
  if (option.required) rules.emplace_back("Required.");
  // zero_or_more takes precedence over repeatable, so an option marked both gets only the first of
  // these sentences.
  if (option.zero_or_more) {
    rules.emplace_back("Takes every following argument up to the next option; may be given more than once.");
  } else if (option.repeatable) {
    rules.emplace_back("May be given more than once; the values accumulate in order.");
  }
  if (option.delimiter != 0) rules.push_back(fmt::format("Each value is split at every \"{}\".", option.delimiter));
  if (option.default_value) {
    // An empty default is spelled out, since quoting it would print only "".
    rules.push_back(option.default_value->empty() ? std::string("Default: the empty text.")
                                                  : fmt::format("Default: \"{}\".", *option.default_value));
  }
  std::vector<std::string_view> conflicts;
  std::vector<std::string_view> needs;
  // Conflict pairs are read in both directions, as in the completions.
  for (const auto& [a, b] : command.conflicts) {
    if (a == option.long_name) conflicts.push_back(b);
    if (b == option.long_name) conflicts.push_back(a);
  }
  for (const auto& [a, b] : command.requirements) {
    // Requirements go one way: only pairs whose first name is this option count, listing what it
    // needs.
    if (a == option.long_name) needs.push_back(b);
  }
  if (!conflicts.empty()) rules.push_back(fmt::format("Cannot be used with {}.", joined_options(conflicts)));
  if (!needs.empty()) rules.push_back(fmt::format("Needs {}.", joined_options(needs)));

  std::string out;
  for (const std::string& rule : rules) {
    if (!out.empty()) out += ' ';
    out += rule;
  }
  return out;
}

// A paragraph that --help prints on one line, as "Intro: - a - b", with the
// items after the colon each on a line of their own, as written ("- a").
// The runs of spaces inside the items align them, so they are kept (no fill).
// Paragraphs without such a list are filled as usual.
void append_paragraph(std::string& out, std::string_view paragraph) {
  constexpr std::string_view kListStart = ": - ";
  // Worked example: "Modes: - a  x - b  y" gives "Modes:" filled, then the lines "- a  x" and "- b
  // y" unfilled. Without ": - " the whole paragraph is filled.
  const std::size_t colon = paragraph.find(kListStart);
  if (colon == std::string_view::npos) {
    out += roff_markdown(paragraph);
    out += '\n';
    return;
  }
  out += roff_markdown(paragraph.substr(0, colon + 1));
  // .nf stops filling so the aligning spaces survive. .RS 4 indents the list, and .fi and .RE undo
  // both afterwards.
  out += "\n.RS 4\n.nf\n";
  // Skipping only ": " leaves the items starting with "- ", so each item keeps its dash.
  std::string_view items = paragraph.substr(colon + 2);
  while (!items.empty()) {
    const std::size_t next = items.find(" - ");
    out += roff_markdown(items.substr(0, next));
    out += '\n';
    if (next == std::string_view::npos) break;
    // Dropping just the leading space keeps the "- " of the next item.
    items.remove_prefix(next + 1);
  }
  out += ".fi\n.RE\n";
}

// A help text as one or more paragraphs: blank lines separate them.
void append_paragraphs(std::string& out, std::string_view text) {
  // Paragraphs are split at each blank line ("\n\n"). .PP goes between them but not before the
  // first, because the caller has already written one.
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find("\n\n");
    if (!first) out += ".PP\n";
    append_paragraph(out, text.substr(0, end));
    first = false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 2);
  }
}

void append_entry(std::string& out, std::string_view term_roff, std::string_view text) {
  out += ".TP\n";
  out += term_roff;
  out += '\n';
  // term_roff is roff already. The text is escaped as plain text and is left out when empty, so
  // the .TP then holds only the term.
  if (!text.empty()) out += roff_escape(text) + "\n";
}

// An option's entry: its help text (Markdown rendered), what the page adds to
// it, and, on a line of their own, the rules of the table.
void append_option(std::string& out, const CommandSpec* command, const OptionSpec& option, std::string_view text) {
  out += ".TP\n";
  out += option_term(option);
  out += '\n';
  if (!text.empty()) {
    out += roff_markdown(text);
    out += '\n';
  }
  // Only command options get notes and rules; top-level options are passed with a null command.
  const std::string_view note = command != nullptr ? option_note(*command, option) : std::string_view();
  if (!note.empty()) {
    // .br starts the note and the rules on lines of their own while keeping them in the same .TP
    // paragraph under the term.
    if (!text.empty()) out += ".br\n";
    out += roff_escape(note);
    out += '\n';
  }
  const std::string rules = command != nullptr ? option_rules(*command, option) : std::string();
  if (!rules.empty()) {
    if (!text.empty() || !note.empty()) out += ".br\n";
    out += roff_escape(rules);
    out += '\n';
  }
}

bool has_optional(const std::vector<OptionSpec>& options) {
  return std::ranges::any_of(options, [](const OptionSpec& o) { return !o.required; });
}

void append_command(std::string& out, const ProgramSpec& program, const CommandSpec& command) {
  out += fmt::format(".SS {}\n", roff_escape(command.name));
  // The synopsis shows [OPTIONS] when some option is optional, then each required option by its
  // long name only, in table order.
  out += ".PP\n" + roff_bold(fmt::format("{} {}", program.name, command.name));
  if (has_optional(command.options)) out += " [" + roff_italic("OPTIONS") + "]";
  for (const OptionSpec& option : command.options) {
    if (!option.required) continue;
    out += ' ';
    out += synopsis_term(option);
  }
  out += "\n.PP\n";
  // The full long_about is used when it is present, otherwise the about.
  append_paragraphs(out, command.long_about.empty() ? command.about : command.long_about);
  for (const OptionSpec& option : command.options) append_option(out, &command, option, option.help);
  // The -h text mentions the first paragraph only when there is a long_about.
  append_entry(out, roff_bold("-h") + ", " + roff_bold("--help"),
               command.long_about.empty() ? "Print help."
                                          : "Print help; -h shows the first paragraph of the description only.");
}

void append_preformatted(std::string& out, std::string_view lines) {
  // Example lines are kept unfilled and indented, so the shell lines and their trailing
  // backslashes stay as written.
  out += ".PP\n.RS 4\n.nf\n" + roff_escape(lines) + "\n.fi\n.RE\n";
}

}  // namespace

std::string man_page(const ProgramSpec& program) {
  std::string out;
  out += fmt::format(".\\\" The manual page of {}, generated from its command table by novat-docgen.\n",
                     program.name);
  std::string title(program.name);
  // Only ASCII a-z are upper-cased for the .TH title, whatever the locale.
  std::ranges::transform(title, title.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  // The date field is left empty; the fourth field is the program's name and version, and the
  // fifth is the section heading.
  out += fmt::format(".TH {} 1 \"\" \"{}\" \"User Commands\"\n", roff_escape(title),
                     roff_escape(fmt::format("{} {}", program.name, program.version)));
  // No hyphenation (option names must stay whole) and a ragged right margin.
  out += ".nh\n.ad l\n";

  // "\-" is the roff minus sign that separates the name from the one-line about in the NAME
  // section.
  out += ".SH NAME\n" + roff_escape(program.name) + " \\- " + roff_escape(program.about) + "\n";

  out += ".SH SYNOPSIS\n";
  out += roff_bold(program.name);
  // Top-level options appear in the synopsis by name only ([-v|--verbose]), with no value even
  // when they take one.
  for (const OptionSpec& option : program.options) {
    out += " [";
    if (option.short_name != 0) out += roff_bold(fmt::format("-{}", option.short_name)) + "|";
    out += roff_bold(fmt::format("--{}", option.long_name)) + "]";
  }
  out += fmt::format(" {} [{}]\n.br\n", roff_italic("COMMAND"), roff_italic("OPTIONS"));
  out += roff_bold(program.name) + " " + roff_bold("--help") + " | " + roff_bold("--version") + "\n.br\n";
  out += roff_bold(fmt::format("{} help", program.name)) + " [" + roff_italic("COMMAND") + "]\n";

  out += ".SH DESCRIPTION\n";
  bool first = true;
  for (std::string_view paragraph : kDescription) {
    if (!first) out += ".PP\n";
    out += roff_escape(paragraph) + "\n";
    first = false;
  }
  // The command list is indented with .RS 4 and closed by .RE after the help entry.
  out += ".PP\nCommands:\n.RS 4\n";
  // As --help lists them: the first sentence of each about, and the help
  // command's about as it stands.
  for (const CommandSpec& command : program.commands) {
    out += ".TP\n" + roff_bold(command.name) + "\n" + roff_markdown(first_sentence(command.about)) + "\n";
  }
  // The help command's about is escaped as plain text, not rendered as Markdown like the others.
  append_entry(out, roff_bold("help"), cli::kHelpCommandAbout);
  out += ".RE\n";

  out += ".SH OPTIONS\n";
  out += "These come before COMMAND; every command has its own options, listed under COMMANDS.\n";
  // The null command means no notes or rules for top-level options; their text comes from
  // top_level_text.
  for (const OptionSpec& option : program.options) append_option(out, nullptr, option, top_level_text(option));
  append_entry(out, roff_bold("-h") + ", " + roff_bold("--help"), "Print help.");
  append_entry(out, roff_bold("-V") + ", " + roff_bold("--version"),
               fmt::format("Print \"{} {}\".", program.name, program.version));

  out += ".SH COMMANDS\n";
  for (const CommandSpec& command : program.commands) append_command(out, program, command);

  out += ".SH \"EXIT STATUS\"\n";
  for (const Entry& e : kExitStatus) append_entry(out, roff_bold(e.term), e.text);

  out += ".SH ENVIRONMENT\n";
  for (const Entry& e : kEnvironment) append_entry(out, roff_bold(e.term), e.text);

  out += ".SH FILES\n";
  out += "The key files that generate-keys writes into its directory and that the other commands read:\n";
  for (const Entry& e : kFiles) append_entry(out, roff_italic(e.term), e.text);

  out += ".SH EXAMPLES\n";
  // first is reset so that .PP separates the examples without one before the first.
  first = true;
  for (const Example& e : kExamples) {
    if (!first) out += ".PP\n";
    out += roff_escape(e.what) + "\n";
    // Each example's shell lines follow its sentence in an indented no-fill block.
    append_preformatted(out, e.lines);
    first = false;
  }
  return out;
}

}  // namespace novat::docgen
