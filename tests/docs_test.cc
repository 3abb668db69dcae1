// The manual page and the shell completions as users get them: rendered by
// groff and man, loaded into real bash, zsh and fish, and installed by
// `cmake --install` and in the Debian package.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tool/cli/command_line.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

// NOVAT_DOCS_DIR comes from the build as a compile-time string; every document path below is built
// from it.
const std::string kDocs = NOVAT_DOCS_DIR;
const std::string kManPage = kDocs + "/novat-build-sign.1";
const std::string kBash = kDocs + "/novat-build-sign.bash";
const std::string kZsh = kDocs + "/_novat-build-sign";
const std::string kFish = kDocs + "/novat-build-sign.fish";

// The full path of a program in the usual directories, or "" when missing.
std::string find_program(const std::string& name) {
  // Only these fixed directories are searched, in this order, and the first executable found wins;
  // PATH is never consulted.
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Declares `var` in the caller's scope and skips the test when the program is missing. GTEST_SKIP
// returns from the enclosing function, so this belongs directly in a TEST body. The caller's
// semicolon ends the final statement.
#define REQUIRE_PROGRAM(var, name)                                                     \
  const std::string var = find_program(name);                                          \
  if (var.empty()) GTEST_SKIP() << name << " is not installed (scripts/setup installs it)"

RunOptions in_dir(const std::string& cwd, std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions options;
  options.cwd = cwd;
  options.env = std::move(env);
  return options;
}

// std::getline strips each newline; a trailing newline adds no empty element, and a last line
// without one is still kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The page as plain text: no bold or underline, one paragraph per line.
std::string render_man_page(const std::string& groff) {
  // grotty gets -c, -b and -u, so no overstrike, bold or underline appears. -ww turns on all
  // warnings. LL=4000n makes lines so long that each paragraph renders on one line. Standard error
  // must be empty, so any warning fails the caller.
  const RunResult r = run_program(groff, {"-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u", "-rLL=4000n", kManPage});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

// "-o, --output OUTPUT", "--tree-include [TREE_INCLUDE...]", "--dry-run".
std::string option_term(const cli::OptionSpec& option) {
  std::string out;
  // A short name of 0 means the option has none, so only options with a short name get the "-x, "
  // prefix.
  if (option.short_name != 0) out += std::string("-") + option.short_name + ", ";
  out += "--" + std::string(option.long_name);
  if (option.kind == cli::ValueKind::kFlag) return out;
  if (option.zero_or_more) return out + " [" + std::string(option.value_name) + "...]";
  return out + " " + std::string(option.value_name);
}

// Whether `page` holds `term` as the tag of a .TP entry: at the entry indent,
// followed by its own line break, or by the text when the tag is narrower than
// the indent.
bool has_entry(const std::string& page, const std::string& term) {
  // Entry tags sit after a newline and seven spaces. The following character must be a newline or
  // a space, so "--tree" does not match inside "--tree-include".
  const std::string tag = "\n       " + term;
  // Searching again from at + 1 tries every later occurrence when an earlier one is followed by
  // something else.
  for (std::size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1)) {
    const std::size_t after = at + tag.size();
    if (after < page.size() && (page[after] == '\n' || page[after] == ' ')) return true;
  }
  return false;
}

TEST(ManPage, RendersWithoutWarnings) {
  REQUIRE_PROGRAM(groff, "groff");
  // -z discards the formatted output, so only warnings on standard error are checked here.
  const RunResult r = run_program(groff, {"-man", "-Tutf8", "-ww", "-z", kManPage});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");

  REQUIRE_PROGRAM(man, "man");
  // --warnings=w runs man's own formatting with warnings on. -l reads the local file. MANWIDTH
  // fixes the width, and cat as pager sends the text straight to standard output.
  const RunResult shown = run_program(man, {"--warnings=w", "-l", kManPage},
                                      in_dir("", {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}}));
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.err, "");
  EXPECT_TRUE(shown.out.starts_with("NOVAT-BUILD-SIGN(1)")) << shown.out.substr(0, 200);
  EXPECT_NE(shown.out.find("novat-build-sign - Sign a NOVAT PoB BuildManifest"), std::string::npos);
}

// A help text as the page shows it: its Markdown markers ("**", "`") gone.
std::string without_markdown(std::string_view help) {
  std::string out;
  for (std::size_t i = 0; i < help.size(); ++i) {
    // On "**", ++i moves to the second star and the loop's ++i moves past it, so both are dropped;
    // a single "*" is kept. For example, "**key_id** in `x`" becomes "key_id in x".
    if (help.substr(i).starts_with("**")) {
      ++i;
    } else if (help[i] != '`') {
      out += help[i];
    }
  }
  return out;
}

TEST(ManPage, ShowsEveryOptionOfEveryCommandWithItsHelpAsWritten) {
  REQUIRE_PROGRAM(groff, "groff");
  const std::string page = render_man_page(groff);
  const cli::ProgramSpec& program = cli::command_table();
  for (const cli::CommandSpec& command : program.commands) {
    SCOPED_TRACE(std::string(command.name));
    // A subsection per command, opened by its synopsis.
    EXPECT_NE(page.find("\n   " + std::string(command.name) + "\n"), std::string::npos);
    EXPECT_NE(page.find("novat-build-sign " + std::string(command.name)), std::string::npos);
    for (const cli::OptionSpec& option : command.options) {
      SCOPED_TRACE(std::string(option.long_name));
      EXPECT_TRUE(has_entry(page, option_term(option)));
      // Quotes, dashes, arrows and em dashes come out as written.
      EXPECT_NE(page.find(without_markdown(option.help)), std::string::npos);
    }
  }
  // Program-wide options are only checked for an entry; their help text is not searched.
  for (const cli::OptionSpec& option : program.options) {
    EXPECT_TRUE(has_entry(page, option_term(option))) << option.long_name;
  }
}

TEST(ManPage, HasTheReferenceSections) {
  REQUIRE_PROGRAM(groff, "groff");
  const std::string page = render_man_page(groff);
  // Section headings are flush left and entries sit at seven spaces. The proxy variables are
  // searched without their indent, since they may share a line.
  const std::vector<std::string> expected{
      "\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nCOMMANDS\n", "\nEXIT STATUS\n",
      "\nENVIRONMENT\n", "\nFILES\n", "\nEXAMPLES\n",
      // Environment
      "\n       NO_COLOR\n", "\n       NOVAT_HOME\n", "\n       REGISTRY_URL\n", "\n       REGISTRY_ADMIN_TOKEN\n",
      "https_proxy", "HTTPS_PROXY", "no_proxy", "\n       SSL_CERT_FILE\n", "\n       SSL_CERT_DIR\n",
      // Files
      "\n       ed25519.seed\n", "\n       ed25519.pub\n", "\n       mldsa65.secret\n", "\n       mldsa65.pub\n",
      "ROOT/ceg/outbox/build_manifest_contribution/BUILD_ID-TARGET.json",
      // Exit statuses and an example
      "\n       0      Success", "\n       1      The command failed", "\n       2      The command line was rejected",
      "novat-build-sign generate-keys --output-dir keys/\n"};
  for (const std::string& text : expected) EXPECT_NE(page.find(text), std::string::npos) << text;
}

TEST(ManPage, SetsTheHelpTextsMarkdownInBold) {
  REQUIRE_PROGRAM(groff, "groff");
  // grotty -c: a bold character is written as itself, a backspace, itself.
  const RunResult r = run_program(groff, {"-man", "-Tutf8", "-P-c", "-P-u", "-rLL=4000n", kManPage});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto bold = [](std::string_view text) {
    std::string out;
    // Spaces stay single; for example "ab c" becomes "a\bab\bb c\bc".
    for (char c : text) out += c == ' ' ? std::string(" ") : std::string{c, '\b', c};
    return out;
  };
  for (const char* text : {"pipeline node", "on behalf of", "key_id", "--target python-source-tree:./build-manifest.json",
                           "builds"}) {
    EXPECT_NE(r.out.find(bold(text)), std::string::npos) << text;
  }
  const std::string plain = render_man_page(groff);
  // In the plain rendering, no Markdown marker may survive.
  EXPECT_EQ(plain.find("**"), std::string::npos);
  EXPECT_EQ(plain.find('`'), std::string::npos);
}

// The page as `man` shows it on an 80-column terminal.
std::string man_at_80_columns(const std::string& man) {
  const RunResult shown = run_program(man, {"-l", kManPage},
                                      in_dir("", {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}}));
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  return shown.out;
}

TEST(ManPage, FitsAnEightyColumnTerminal) {
  REQUIRE_PROGRAM(man, "man");
  // size() counts bytes, so a multi-byte UTF-8 character counts for more than one column here.
  for (const std::string& line : lines_of(man_at_80_columns(man))) EXPECT_LE(line.size(), 80u) << line;
}

TEST(ManPage, ListsTheKeyFilesOfGenerateKeysOneALine) {
  REQUIRE_PROGRAM(man, "man");
  const std::string page = man_at_80_columns(man);
  // Each item is searched from the previous match, so the four lines must appear in this order,
  // each at an eleven-space indent.
  std::size_t at = page.find("Writes four files into --output-dir:\n");
  ASSERT_NE(at, std::string::npos) << page;
  // As --help writes them, aligned by their runs of spaces, one to a line.
  for (const char* item : {"- ed25519.seed       (32 bytes, raw)\n", "- ed25519.pub        (32 bytes, raw)\n",
                           "- mldsa65.secret     (32 bytes, raw)\n", "- mldsa65.pub        (1952 bytes, raw)\n"}) {
    const std::size_t next = page.find(std::string("           ") + item, at);
    EXPECT_NE(next, std::string::npos) << item << page.substr(at, 400);
    // The search start advances only on a hit, so after a missing item the later ones are still
    // searched from the last good position.
    if (next != std::string::npos) at = next;
  }
}

TEST(ManPage, SaysThatTheBuildHashCoversEachTargetsBinaryHash) {
  REQUIRE_PROGRAM(groff, "groff");
  const std::string page = render_man_page(groff);
  const std::size_t entry = page.find("\n       --build-hash BUILD_HASH\n");
  ASSERT_NE(entry, std::string::npos);
  // The entry's text runs up to the --dry-run entry. If that entry is missing, find returns npos
  // and substr takes the rest of the page.
  const std::string text = page.substr(entry, page.find("\n       --dry-run", entry) - entry);
  // The help text stays as it is; the page adds what is hashed.
  EXPECT_NE(text.find("sorted target_name:manifest_hash pairs"), std::string::npos) << text;
  EXPECT_NE(text.find("The value hashed for each target is the binary_hash of its manifest, not its manifest_hash"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("one line NAME:BINARY_HASH per target, in ascending byte order of the names, each line ending "
                      "with a line feed"),
            std::string::npos)
      << text;
}

TEST(ManPage, ListsTheCommandsAsHelpDoes) {
  REQUIRE_PROGRAM(groff, "groff");
  const std::string page = render_man_page(groff);
  const RunResult help = run_tool({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  const std::vector<std::string> lines = lines_of(help.out);
  auto row = std::find(lines.begin(), lines.end(), "Commands:");
  ASSERT_NE(row, lines.end());
  int rows = 0;
  // Rows are the indented lines after "Commands:"; the first line without the two-space indent
  // ends the list.
  for (++row; row != lines.end() && row->starts_with("  "); ++row, ++rows) {
    // "  name  description": the page's entry is the description or its first sentence.
    std::istringstream words(*row);
    std::string name;
    words >> name;
    std::string description;
    std::getline(words >> std::ws, description);
    const std::string tag = "\n           " + name;
    // Names shorter than 7 characters are padded to column 7 with their text on the same line; for
    // example "sign" is followed by three spaces. Longer names like "generate-keys" end their line
    // and have their text on the next one.
    const std::size_t at = page.find(tag + (name.size() < 7 ? std::string(7 - name.size(), ' ') : "\n"));
    ASSERT_NE(at, std::string::npos) << name;
    // Skips the padding or line break to the first character of the entry's text.
    const std::size_t text_at = page.find_first_not_of(" \n", at + tag.size());
    const std::string shown = page.substr(text_at, page.find('\n', text_at) - text_at);
    // The help row must match its page entry exactly; every other page entry may be a leading part
    // of the description.
    if (name == "help") {
      EXPECT_EQ(shown, description);
    } else {
      EXPECT_TRUE(description.starts_with(shown)) << shown << " | " << description;
    }
  }
  // --help lists one row more than the command table has commands.
  EXPECT_EQ(rows, static_cast<int>(cli::command_table().commands.size()) + 1);
}

// Shell words, single-quoted.
std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen); for example, it's becomes
  // 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A working directory with a file, a directory and a directory inside it.
struct CompletionDir {
  TempDir dir;
  CompletionDir() {
    write_file(dir / "app.bin", "x");
    fs::create_directories(dir / "keys/old");
  }
};

// What bash's completion function offers for `words`, the last word being the
// one completed, sorted.
std::set<std::string> bash_complete(const std::string& bash, const std::string& cwd,
                                    const std::vector<std::string>& words) {
  // A failed source exits with status 9, which the exit-code check below catches. COMP_WORDS and
  // COMP_CWORD then mimic bash completing the last word.
  std::string script = "source " + shell_quoted(kBash) + " || exit 9\nCOMP_WORDS=(";
  for (const std::string& w : words) script += shell_quoted(w) + " ";
  // COMP_CWORD is words.size() - 1, so `words` must hold at least one word.
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
            "\n_novat_build_sign\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  const RunResult r = run_program(bash, {"--norc", "--noprofile", "-c", script}, in_dir(cwd));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> out;
  for (const std::string& line : lines_of(r.out)) {
    // printf with an empty COMPREPLY still prints one empty line; skipping empty lines turns that
    // into an empty set.
    if (!line.empty()) out.insert(line);
  }
  return out;
}

TEST(BashCompletion, OffersCommandsOptionsAndPaths) {
  REQUIRE_PROGRAM(bash, "bash");
  CompletionDir cwd;
  const std::string p = "novat-build-sign";
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> offered;
  };
  // A lone "=" is its own word because bash splits "--opt=value" at "=" into separate COMP_WORDS.
  // Directory options offer "keys" but not app.bin, and "keys/" offers its subdirectory.
  const std::vector<Case> cases{
      {{p, ""}, {"sign", "generate-keys", "pubkey", "self-test", "register", "verify", "help"}},
      {{p, "s"}, {"sign", "self-test"}},
      {{p, "-v", "reg"}, {"register"}},
      {{p, "--"}, {"--verbose", "--help", "--version"}},
      {{p, "help", "ver"}, {"verify"}},
      {{p, "help", "verify", ""}, {}},
      {{p, "sign", "--tree-"}, {"--tree-include", "--tree-exempt-dir", "--tree-exempt-ext", "--tree-extra-hashes-file"}},
      {{p, "sign", "--tree", ""}, {"keys"}},
      {{p, "sign", "--tree", "=", ""}, {"keys"}},
      {{p, "sign", "--tree", "keys/"}, {"keys/old"}},
      {{p, "sign", "--binary", ""}, {"app.bin", "keys"}},
      {{p, "sign", "--extras", "=", "a"}, {"app.bin"}},
      {{p, "sign", "-o", ""}, {"app.bin", "keys"}},
      {{p, "generate-keys", "-o", ""}, {"keys"}},
      {{p, "generate-keys", "--output-dir", "k"}, {"keys"}},
      {{p, "verify", "--tree", ""}, {"keys"}},
      {{p, "verify", "--trusted-keys", ""}, {"keys"}},
      {{p, "verify", "--pubkey-json", "a.json", "--pub"}, {"--pubkey-json"}},
      {{p, "sign", "--primitive", ""}, {}},
      {{p, "sign", "--tree-include", ""}, {}},
      // An option that may occur once is not offered again; a repeatable one is.
      {{p, "sign", "--build-id", "b", "--build"}, {}},
      {{p, "sign", "--output=x", "--o"}, {"--on-behalf-of"}},
      {{p, "sign", "-o", "x", "--o"}, {"--on-behalf-of"}},
      {{p, "register", "--target", "a:b", "--ta"}, {"--target"}},
      {{p, "register", "--dry-run", "--dr"}, {}},
      {{p, "register", "--dry-run", "--no"}, {"--notes"}},
      {{p, "self-test", "-"}, {"-h", "--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(bash_complete(bash, cwd.dir.path(), c.words), c.offered);
  }
}

TEST(BashCompletion, EveryOptionOfEveryCommandIsOffered) {
  REQUIRE_PROGRAM(bash, "bash");
  CompletionDir cwd;
  for (const cli::CommandSpec& command : cli::command_table().commands) {
    // Every command is expected to offer -h and --help, plus each option's long name and its short
    // name when it has one.
    std::set<std::string> expected{"-h", "--help"};
    for (const cli::OptionSpec& option : command.options) {
      expected.insert("--" + std::string(option.long_name));
      if (option.short_name != 0) expected.insert(std::string("-") + option.short_name);
    }
    EXPECT_EQ(bash_complete(bash, cwd.dir.path(), {"novat-build-sign", std::string(command.name), "-"}), expected)
        << command.name;
  }
}

TEST(BashCompletion, RegistersForTheProgram) {
  REQUIRE_PROGRAM(bash, "bash");
  const RunResult r =
      run_program(bash, {"--norc", "--noprofile", "-c", "source " + shell_quoted(kBash) + " && complete -p novat-build-sign"});
  // The completion function must be registered for the program name.
  EXPECT_EQ(r.out, "complete -F _novat_build_sign novat-build-sign\n");
}

// The candidates fish offers for `line` (their first column), sorted.
std::set<std::string> fish_complete(const std::string& fish, const TempDir& home, const std::string& cwd,
                                    const std::string& line) {
  // HOME and both XDG directories point into a temporary directory, so no user configuration is
  // loaded. complete -C prints one candidate per line with an optional tab-separated description.
  const RunResult r = run_program(
      fish, {"--no-config", "-c", "source " + shell_quoted(kFish) + "; complete -C " + shell_quoted(line)},
      in_dir(cwd, {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home / "config"}, {"XDG_DATA_HOME", home / "data"}}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> out;
  // Only the text before the first tab is kept, so descriptions do not affect the comparison.
  for (const std::string& l : lines_of(r.out)) out.insert(l.substr(0, l.find('\t')));
  return out;
}

TEST(FishCompletion, OffersCommandsOptionsAndPaths) {
  REQUIRE_PROGRAM(fish, "fish");
  CompletionDir cwd;
  TempDir home;
  struct Case {
    std::string line;
    std::set<std::string> offered;
  };
  // Unlike bash, fish offers directories with a trailing "/".
  const std::vector<Case> cases{
      {"novat-build-sign ", {"sign", "generate-keys", "pubkey", "self-test", "register", "verify", "help"}},
      {"novat-build-sign sign --tree-",
       {"--tree-include", "--tree-exempt-dir", "--tree-exempt-ext", "--tree-extra-hashes-file"}},
      {"novat-build-sign sign --tree ", {"keys/"}},
      {"novat-build-sign sign --binary ", {"app.bin", "keys/"}},
      {"novat-build-sign generate-keys --output-dir ", {"keys/"}},
      {"novat-build-sign register --dry", {"--dry-run"}},
      {"novat-build-sign help ", {"sign", "generate-keys", "pubkey", "self-test", "register", "verify", "help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(fish_complete(fish, home, cwd.dir.path(), c.line), c.offered);
  }
}

TEST(ZshCompletion, ParsesAndNamesEveryOption) {
  REQUIRE_PROGRAM(zsh, "zsh");
  // zsh -n parses the script without running it, so only syntax errors are caught.
  const RunResult parsed = run_program(zsh, {"-n", kZsh});
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
  EXPECT_EQ(parsed.err, "");
  const std::string text = read_file(kZsh);
  EXPECT_TRUE(text.starts_with("#compdef novat-build-sign\n"));
  for (const cli::CommandSpec& command : cli::command_table().commands) {
    // Each command must have a case label "(name)" at a six-space indent.
    EXPECT_NE(text.find("      (" + std::string(command.name) + ")\n"), std::string::npos) << command.name;
    for (const cli::OptionSpec& option : command.options) {
      EXPECT_NE(text.find("--" + std::string(option.long_name)), std::string::npos) << option.long_name;
    }
  }
}

// Every file an installation holds, relative to the prefix, but zsh's.
const std::vector<std::string> kInstalled{
    "bin/novat-build-sign",
    "share/man/man1/novat-build-sign.1.gz",
    "share/bash-completion/completions/novat-build-sign",
    "share/fish/vendor_completions.d/novat-build-sign.fish",
    "share/doc/novat-build-sign/copyright",
    "share/doc/novat-build-sign/changelog.gz",
};
// zsh's completion: in a local prefix's site-functions, and in the package
// (prefix /usr) in Debian's vendor-completions.
const std::string kZshLocal = "share/zsh/site-functions/_novat-build-sign";
const std::string kZshPackaged = "share/zsh/vendor-completions/_novat-build-sign";

// Whether zsh, started without any start-up file, searches `dir` for
// completion functions.
bool on_zsh_fpath(const std::string& zsh, const std::string& dir) {
  // -f skips all start-up files, so $fpath holds only zsh's built-in directories, printed one per
  // line by print -l.
  const RunResult r = run_program(zsh, {"-f", "-c", "print -l $fpath"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> dirs = lines_of(r.out);
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

// The uncompressed text of a gzip file, through gzip itself.
std::string gunzipped(const std::string& path) {
  // gzip -d -c writes the decompressed text to standard output and leaves the file in place.
  const RunResult r = run_program(find_program("gzip"), {"-d", "-c", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(Install, PutsTheBinaryManPageAndCompletionsInTheirPlaces) {
  TempDir prefix;
  const RunResult r =
      run_program(NOVAT_CMAKE_COMMAND, {"--install", NOVAT_BINARY_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  for (const std::string& file : kInstalled) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  EXPECT_TRUE(fs::is_regular_file(prefix / kZshLocal));
  EXPECT_FALSE(fs::exists(prefix / kZshPackaged));
  EXPECT_FALSE(fs::exists(prefix / "share/lintian"));  // the package's alone
  // The installed man page, once decompressed, must equal the source page byte for byte.
  EXPECT_EQ(gunzipped(prefix / "share/man/man1/novat-build-sign.1.gz"), read_file(kManPage));
  EXPECT_EQ(gunzipped(prefix / "share/doc/novat-build-sign/changelog.gz"),
            read_file(std::string(NOVAT_SOURCE_DIR) + "/packaging/changelog"));
}

TEST(Install, PutsTheZshCompletionWhereDebiansZshLooksUnderThePrefix) {
  REQUIRE_PROGRAM(zsh, "zsh");
  // A source install under /usr/local, and the package under /usr.
  EXPECT_TRUE(on_zsh_fpath(zsh, "/usr/local/" + kZshLocal.substr(0, kZshLocal.rfind('/'))));
  EXPECT_TRUE(on_zsh_fpath(zsh, "/usr/" + kZshPackaged.substr(0, kZshPackaged.rfind('/'))));
}

TEST(Install, DebianPackageHoldsTheBinaryManPageAndCompletions) {
  REQUIRE_PROGRAM(dpkg_deb, "dpkg-deb");
  TempDir out;
  // Builds a DEB package from the build tree's CPack configuration into a temporary directory,
  // with PATH limited to the system directories.
  const RunResult packed = run_program(NOVAT_CPACK_COMMAND,
                                       {"-G", "DEB", "--config", std::string(NOVAT_BINARY_DIR) + "/CPackConfig.cmake",
                                        "-B", out.path()},
                                       in_dir("", {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}}));
  ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    // If several .deb files are present, the last one the iteration yields is kept.
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty());
  const RunResult listed = run_program(dpkg_deb, {"-c", deb});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> packaged = kInstalled;
  packaged.push_back(kZshPackaged);
  packaged.push_back("share/lintian/overrides/novat-build-sign");
  for (const std::string& file : packaged) {
    // dpkg-deb -c lists each path with a leading "./" and ends each line with the path, so the
    // full "./usr/..." plus newline must match.
    EXPECT_NE(listed.out.find(" ./usr/" + file + "\n"), std::string::npos) << file << "\n" << listed.out;
  }
  // In the package, the zsh completion lives only under vendor-completions, never under
  // site-functions.
  EXPECT_EQ(listed.out.find("site-functions"), std::string::npos) << listed.out;
  // Loaded at run time, not linked, libcurl has to be named here.
  const RunResult depends = run_program(dpkg_deb, {"-f", deb, "Depends"});
  ASSERT_EQ(depends.exit_code, 0) << depends.err;
  EXPECT_NE(depends.out.find("libcurl4"), std::string::npos) << depends.out;
}

}  // namespace
}  // namespace novat::testing
