// The generated completions as a user meets them: bash, zsh and fish started
// interactively in a tmux pane, a command line typed, Tab pressed, and the
// screen read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tool/cli/help.h"

namespace novat::testing {
namespace {

const std::string kDocs = NOVAT_DOCS_DIR;
constexpr std::string_view kPrompt = "READY> ";

// The full path of a program in the usual directories, or "" when missing.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

enum class Shell { kBash, kZsh, kFish };

// One interactive shell in a detached tmux session of its own (a private
// server on a socket in a scratch directory), working in `cwd`, with the
// prompt kPrompt and the completion loaded the way each shell loads it.
class ShellPane {
 public:
  ShellPane(Shell shell, const std::string& tmux, const std::string& shell_path, const std::string& cwd)
      : tmux_(tmux) {
    std::string command = "env -i PATH=/usr/bin:/bin TERM=screen LANG=C HOME=" + shell_quoted(home_.path()) + " ";
    switch (shell) {
      case Shell::kBash:
        // One Tab lists the candidates at once, without paging or asking.
        write_file(home_ / "bashrc",
                   "PS1='" + std::string(kPrompt) +
                       "'\n"
                       "bind 'set show-all-if-ambiguous on'\n"
                       "bind 'set completion-query-items 0'\n"
                       "bind 'set page-completions off'\n"
                       "source " + shell_quoted(kDocs + "/novat-build-sign.bash") + "\n");
        command += shell_path + " --rcfile " + shell_quoted(home_ / "bashrc") + " -i";
        break;
      case Shell::kZsh:
        // The #compdef file found on fpath by compinit, as from site-functions;
        // one Tab lists the candidates even when it also inserts a prefix.
        write_file(home_ / ".zshrc", "PS1='" + std::string(kPrompt) +
                                         "'\n"
                                         "unsetopt list_ambiguous\n"
                                         "fpath=(" + shell_quoted(kDocs) + " $fpath)\n"
                                         "autoload -U compinit && compinit -u -D\n");
        command += "ZDOTDIR=" + shell_quoted(home_.path()) + " " + shell_path + " -d -i";
        break;
      case Shell::kFish:
        command += shell_path + " --no-config --private -C " +
                   shell_quoted("function fish_prompt; echo -n '" + std::string(kPrompt) + "'; end; source " +
                                shell_quoted(kDocs + "/novat-build-sign.fish"));
        break;
    }
    tmux_run({"new-session", "-d", "-x", "200", "-y", "50", "-c", cwd, command});
    started_ = true;
  }

  ~ShellPane() {
    if (started_) tmux_run({"kill-server"});
  }
  ShellPane(const ShellPane&) = delete;
  ShellPane& operator=(const ShellPane&) = delete;

  std::vector<std::string> screen() {
    return lines_of(tmux_run({"capture-pane", "-p"}));
  }

  // Waits until `done` holds for the screen; false after a minute (a loaded
  // machine may take seconds to start zsh's compinit).
  template <typename Done>
  bool wait_until(Done done) {
    for (int i = 0; i < 600; ++i) {
      if (done(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Waits for an empty prompt.
  bool wait_for_prompt() {
    return wait_until([](const std::vector<std::string>& lines) {
      return !lines.empty() && lines.back() + " " == kPrompt;
    });
  }

  void type(const std::string& text) { tmux_run({"send-keys", "-l", text}); }
  void press(const std::string& key) { tmux_run({"send-keys", key}); }

  // Cancels the line and clears the screen, back to an empty prompt.
  bool reset() {
    press("C-c");
    type("clear");
    press("Enter");
    return wait_until([](const std::vector<std::string>& lines) {
      return lines.size() == 1 && lines[0] + " " == kPrompt;
    });
  }

 private:
  std::string tmux_run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_dir_ / "socket", "-f", "/dev/null"});
    const RunResult r = run_program(tmux_, args);
    EXPECT_EQ(r.exit_code, 0) << args[4] << ": " << r.err;
    return r.out;
  }

  std::string tmux_;
  TempDir socket_dir_;
  TempDir home_;
  bool started_ = false;
};

// A typed command line and what Tab must show: texts among the candidates,
// the command line it must become, options not among the candidates, texts
// nowhere on the screen.
struct Case {
  std::string typed;
  std::vector<std::string> shown = {};
  std::string completed_line = {};
  std::vector<std::string> not_offered = {};
  std::vector<std::string> not_shown = {};
  bool descriptions = false;  // `shown` includes descriptions (zsh and fish only)
};

std::vector<Case> cases_for(Shell shell) {
  const std::string p = "novat-build-sign ";
  std::vector<Case> cases{
      // Subcommands, the built-in help with its about as --help shows it.
      {.typed = p, .shown = {"sign", "generate-keys", "pubkey", "self-test", "register", "verify", "help"}},
      {.typed = p,
       .shown = {std::string(cli::kHelpCommandAbout), "Sign a build manifest"},
       .descriptions = true},
      // sign's options; one already given is not offered again.
      {.typed = p + "sign --build-id x --b",
       .shown = {"--binary", "--binary-hash", "--binary-version"},
       .not_offered = {"--build-id"}},
      {.typed = p + "sign --build-id=x --b",
       .shown = {"--binary", "--binary-hash", "--binary-version"},
       .not_offered = {"--build-id"}},
      {.typed = p + "sign --tree d --tree-",
       .shown = {"--tree-include", "--tree-exempt-dir", "--tree-exempt-ext", "--tree-extra-hashes-file"}},
      // Files after --binary; the one directory after --tree, alone or after "=".
      {.typed = p + "sign --binary ", .shown = {"app.bin", "keys/"}},
      {.typed = p + "sign --tree ", .completed_line = p + "sign --tree keys/"},
      {.typed = p + "sign --tree=", .completed_line = p + "sign --tree=keys/", .not_shown = {"--tree=--tree="}},
  };
  if (shell == Shell::kBash) std::erase_if(cases, [](const Case& c) { return c.descriptions; });
  return cases;
}

// The lines below the command line: the candidates a shell lists.
std::vector<std::string> listed(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (!line.starts_with(kPrompt)) out.push_back(line);
  }
  return out;
}

bool shows(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A word of the listing equal to `option` (fish and zsh put descriptions beside it).
bool lists_option(const std::vector<std::string>& lines, const std::string& option) {
  for (const std::string& line : listed(lines)) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      if (word == option || word.starts_with(option + "=")) return true;
    }
  }
  return false;
}

void check_shell(Shell shell, const std::string& name) {
  const std::string tmux = find_program("tmux");
  const std::string path = find_program(name);
  if (tmux.empty() || path.empty()) GTEST_SKIP() << "tmux or " << name << " is not installed (scripts/setup installs them)";
  TempDir cwd;
  write_file(cwd / "app.bin", "x");
  put_file(cwd / "keys/ed25519.pub", "x");

  ShellPane pane(shell, tmux, path, cwd.path());
  ASSERT_TRUE(pane.wait_for_prompt()) << ::testing::PrintToString(pane.screen());
  for (const Case& c : cases_for(shell)) {
    SCOPED_TRACE(c.typed);
    pane.type(c.typed);
    pane.press("Tab");
    const bool done = pane.wait_until([&](const std::vector<std::string>& lines) {
      for (const std::string& text : c.shown) {
        if (!shows(listed(lines), text)) return false;
      }
      return c.completed_line.empty() || shows(lines, std::string(kPrompt) + c.completed_line);
    });
    const std::vector<std::string> lines = pane.screen();
    EXPECT_TRUE(done) << ::testing::PrintToString(lines);
    if (!c.completed_line.empty()) {
      EXPECT_EQ(lines.back(), std::string(kPrompt) + c.completed_line) << ::testing::PrintToString(lines);
    }
    for (const std::string& option : c.not_offered) {
      EXPECT_FALSE(lists_option(lines, option)) << option << ::testing::PrintToString(lines);
    }
    for (const std::string& text : c.not_shown) {
      EXPECT_FALSE(shows(lines, text)) << text << ::testing::PrintToString(lines);
    }
    ASSERT_TRUE(pane.reset()) << ::testing::PrintToString(pane.screen());
  }
}

TEST(CompletionInShell, Bash) { check_shell(Shell::kBash, "bash"); }
TEST(CompletionInShell, Zsh) { check_shell(Shell::kZsh, "zsh"); }
TEST(CompletionInShell, Fish) { check_shell(Shell::kFish, "fish"); }

}  // namespace
}  // namespace novat::testing
