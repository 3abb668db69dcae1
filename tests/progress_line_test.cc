// The live progress line as a terminal user sees it: the whole entry runs in a
// child process whose standard output and error are one pseudo-terminal,
// with frames drawn by hand at chosen moments (tool/progress_line_test_helper.h)
// so that what the terminal receives does not depend on the machine's speed.
// Also: the built binary under script(1), and its absence from pipes.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_tree/file_tree.h"
#include "core/file_tree/file_tree_test_helper.h"
#include "core/io/standard_streams.h"
#include "core/log.h"
#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tool/entry.h"
#include "tool/progress_line.h"
#include "tool/progress_line_test_helper.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const std::string kErase = "\r\x1b[2K";

using Environment = std::map<std::string, std::optional<std::string>>;

std::string shell_quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The lines a terminal shows once it has received `raw`: "\r" goes back to
// the start of the line, ESC [ 2 K clears the line, other escape sequences
// (colours) show no text, "\n" starts a new line. The last element is the
// line the cursor is on.
std::vector<std::string> screen_lines(std::string_view raw) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string& line = lines.back();
    const char c = raw[i];
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < raw.size() && (raw[end] < 0x40 || raw[end] > 0x7e)) ++end;
      if (raw.substr(i, end + 1 - i) == "\x1b[2K") line.clear();
      i = end;
    } else {
      if (column >= line.size()) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  return lines;
}

struct TerminalRun {
  int exit_code = -1;
  std::string raw;  // every byte the terminal received
};

// Runs `body` in a child process whose standard output and error are one
// pseudo-terminal `columns` wide, with TERM=xterm and NO_COLOR unset unless
// `env` says otherwise; `body`'s value is the child's exit status.
TerminalRun run_on_terminal(const std::function<int()>& body, const Environment& env = {},
                            unsigned short columns = 200) {
  TerminalRun run;
  int terminal = -1;
  int device = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&terminal, &device, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(terminal);
    dup2(device, STDOUT_FILENO);
    dup2(device, STDERR_FILENO);
    close(device);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    _exit(body());
  }
  close(device);
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.raw.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;  // EIO: every holder of the device has closed it
    }
  }
  close(terminal);
  int status = 0;
  waitpid(child, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The entry as main() calls it, with `args` after the program name.
int run_entry_with(const std::vector<std::string>& args) {
  std::vector<std::string> words{"novat-build-sign"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run_entry(static_cast<int>(words.size()), argv.data());
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", keys_.path()}).exit_code, 0);
    fs::create_directories(tmp_ / "tree/src");
    for (int i = 0; i < 20; ++i) {
      write_file(tmp_ / ("tree/src/f" + std::to_string(i)), std::string(4096, static_cast<char>('a' + i)));
    }
    write_file(tmp_ / "app", std::string(1 << 20, 'x'));
    ASSERT_EQ(run_tool(sign({"--tree", tmp_ / "tree"})).exit_code, 0);
    fs::rename(tmp_ / "m.json", tmp_ / "tree.json");
  }

  std::vector<std::string> sign(std::vector<std::string> source) const {
    std::vector<std::string> args{"sign", "--primitive", "envoy", "--build-id", "b", "--target", "t",
                                  "--binary-version", "1", "--ed25519-seed", keys_ / "ed25519.seed",
                                  "--mldsa-secret", keys_ / "mldsa65.secret", "--key-id", "k", "-o",
                                  tmp_ / "m.json"};
    args.insert(args.end(), source.begin(), source.end());
    return args;
  }

  // Checks the tree against tree.json, which SetUp signed.
  std::vector<std::string> verify_tree() const {
    return {"verify", "--manifest", tmp_ / "tree.json", "--tree", tmp_ / "tree", "--ed25519-pub", keys_ / "ed25519.pub",
            "--mldsa-pub", keys_ / "mldsa65.pub"};
  }

  // Runs the entry with `args` on a terminal, drawing the frames due at
  // `ticks` (time since the line started) once the hashing is done.
  TerminalRun run_ticked(const std::vector<std::string>& args, std::vector<milliseconds> ticks,
                         const Environment& env = {}, unsigned short columns = 200) const {
    return run_on_terminal(
        [&] {
          std::optional<ManualProgressTicks> manual;
          manual.emplace([&manual, &ticks] {
            for (milliseconds t : ticks) manual->tick(t);
          });
          return run_entry_with(args);
        },
        env, columns);
  }

  TempDir keys_;
  TempDir tmp_;
};

TEST_F(ProgressTest, EachModeDrawsItsOwnFrameAndErasesItBeforeTheNormalOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string frame;
    std::string first_normal_line;
  };
  const std::string tree_summary = "File-tree mode: walked " + (tmp_ / "tree") + ", hashed 20 files, tree_hash = ";
  const std::vector<Case> cases{
      {sign({"--binary", tmp_ / "app"}),
       "hashing: 1.0 MiB of 1.0 MiB (100%), 1.0 MiB/s, 0:00 left",
       "Signed manifest written to " + (tmp_ / "m.json")},
      {sign({"--tree", tmp_ / "tree"}),
       "hashing: 20 files, 80.0 KiB, 20 files/s, 80.0 KiB/s, 0:01",
       tree_summary},
      {verify_tree(), "hashing: 20 files, 80.0 KiB, 20 files/s, 80.0 KiB/s, 0:01", tree_summary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const TerminalRun r = run_ticked(c.args, {milliseconds(1000)});
    EXPECT_EQ(r.exit_code, 0) << r.raw;
    // One frame, then erased, then the normal lines with no escape at all.
    const std::size_t normal = r.raw.find(c.first_normal_line);
    ASSERT_NE(normal, std::string::npos) << r.raw;
    EXPECT_EQ(r.raw.substr(0, normal), kErase + c.frame + kErase);
    EXPECT_EQ(r.raw.find('\x1b', normal), std::string::npos) << r.raw;
    const std::vector<std::string> screen = screen_lines(r.raw);
    EXPECT_TRUE(screen.front().starts_with(c.first_normal_line)) << r.raw;
    EXPECT_EQ(screen.back(), "");
  }
}

TEST_F(ProgressTest, ALogRecordOrNoticeDuringATreeWalkNeverLandsInsideTheLine) {
  const TerminalRun r = run_on_terminal([&] {
    ManualProgressTicks manual;
    AfterWalkHookForTesting during_walk([&manual] {
      manual.tick(milliseconds(1000));
      logging::log(logging::Level::kDebug, "test", "a record while hashing");
      manual.tick(milliseconds(1200));
      io::write_stderr("a notice while hashing\n");
      manual.tick(milliseconds(1400));
    });
    return run_entry_with({"-v", "sign", "--primitive", "envoy", "--build-id", "b", "--target", "t",
                           "--binary-version", "1", "--ed25519-seed", keys_ / "ed25519.seed", "--mldsa-secret",
                           keys_ / "mldsa65.secret", "--key-id", "k", "-o", tmp_ / "m.json", "--tree",
                           tmp_ / "tree"});
  });
  EXPECT_EQ(r.exit_code, 0) << r.raw;
  EXPECT_EQ(count_of(r.raw, kErase + "hashing: "), 3u) << r.raw;
  // What stays on the screen: each line whole, no frame left in any of them.
  const std::vector<std::string> screen = screen_lines(r.raw);
  // -v first names the ML-DSA-65 kernel set, before any hashing.
  ASSERT_EQ(screen.size(), 6u) << r.raw;
  EXPECT_TRUE(screen[0].starts_with("ML-DSA-65 kernels: ")) << screen[0];
  EXPECT_TRUE(screen[1].ends_with(" DEBUG test: a record while hashing")) << screen[1];
  EXPECT_TRUE(screen[1].starts_with("20")) << screen[1];  // the record's timestamp
  EXPECT_EQ(screen[2], "a notice while hashing");
  EXPECT_TRUE(screen[3].starts_with("File-tree mode: walked ")) << screen[3];
  EXPECT_TRUE(screen[4].starts_with("Signed manifest written to ")) << screen[4];
  EXPECT_EQ(screen[5], "");
}

TEST_F(ProgressTest, FirstFrameOnlyAfterAPauseThenAtMostOnePerInterval) {
  const milliseconds first = kFirstFrameAfter;
  const milliseconds every = kRedrawEvery;
  struct Case {
    std::vector<milliseconds> ticks;
    std::size_t frames;
  };
  const Case cases[] = {
      {{milliseconds(0), every, first - milliseconds(1)}, 0},  // quick work leaves the terminal untouched
      {{first, first + every / 2, first + every - milliseconds(1), first + every, first + 2 * every - milliseconds(1),
        first + 2 * every},
       3},
  };
  for (const Case& c : cases) {
    const TerminalRun r = run_ticked(sign({"--tree", tmp_ / "tree"}), c.ticks);
    EXPECT_EQ(r.exit_code, 0) << r.raw;
    EXPECT_EQ(count_of(r.raw, kErase + "hashing: "), c.frames) << r.raw;
    if (c.frames == 0) {
      EXPECT_EQ(r.raw.find('\x1b'), std::string::npos) << r.raw;
    }
  }
}

TEST_F(ProgressTest, NoColorLeavesTheLineOnWhileADumbOrMissingTerminalTurnsItOff) {
  struct Case {
    std::vector<std::string> args;
    Environment env;
    bool drawn;
  };
  const std::vector<Case> cases{
      {sign({"--tree", tmp_ / "tree"}), {{"NO_COLOR", "1"}}, true},
      {sign({"--tree", tmp_ / "tree"}), {{"TERM", "dumb"}}, false},
      {sign({"--tree", tmp_ / "tree"}), {{"TERM", std::nullopt}}, false},
      {sign({"--tree", tmp_ / "tree"}), {{"TERM", ""}}, false},
      {sign({"--binary-hash", "sha256:00"}), {{"NO_COLOR", std::nullopt}}, false},  // nothing is hashed
  };
  for (const Case& c : cases) {
    const auto& [name, value] = *c.env.begin();
    SCOPED_TRACE(name + "=" + value.value_or("(unset)") + " " + c.args.back());
    const TerminalRun r = run_ticked(c.args, {milliseconds(1000)}, c.env);
    EXPECT_EQ(r.exit_code, 0) << r.raw;
    EXPECT_EQ(r.raw.find(kErase + "hashing: ") != std::string::npos, c.drawn) << r.raw;
    if (!c.drawn) {
      EXPECT_EQ(r.raw.find('\x1b'), std::string::npos) << r.raw;
    }
  }
}

TEST_F(ProgressTest, ALineWiderThanTheTerminalIsCutSoThatItNeverWraps) {
  const TerminalRun r = run_ticked(sign({"--tree", tmp_ / "tree"}), {milliseconds(1000)}, {}, 40);
  EXPECT_EQ(r.exit_code, 0) << r.raw;
  const std::string frame = "hashing: 20 files, 80.0 KiB, 20 files/s, 80.0 KiB/s, 0:01";
  EXPECT_NE(r.raw.find(kErase + frame.substr(0, 39) + kErase), std::string::npos) << r.raw;
}

// The built binary on a real terminal, drawing by its own clock: however fast
// the machine, the terminal ends up showing the normal lines alone.
TEST_F(ProgressTest, TheBinaryLeavesOnlyItsNormalLinesOnATerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed (scripts/setup installs bsdutils)";
  std::string command;
  for (const std::string& a : tool_command()) command += shell_quoted(a) + " ";
  for (const std::string& a : sign({"--tree", tmp_ / "tree"})) command += " " + shell_quoted(a);
  RunOptions options;
  options.env = {{"TERM", "xterm"}, {"SHELL", "/bin/sh"}};
  const RunResult r = run_program("/usr/bin/script", {"-qefc", command, "/dev/null"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> screen = screen_lines(r.out);
  ASSERT_EQ(screen.size(), 3u) << r.out;
  EXPECT_TRUE(screen[0].starts_with("File-tree mode: walked ")) << r.out;
  EXPECT_TRUE(screen[1].starts_with("Signed manifest written to ")) << r.out;
  EXPECT_EQ(screen[2], "");
}

TEST_F(ProgressTest, APipeGetsTheOutputByteForByteAsBefore) {
  write_file(tmp_ / "app", "x");
  const RunResult tree = run_tool(sign({"--tree", tmp_ / "tree"}), {});
  EXPECT_EQ(tree.exit_code, 0);
  EXPECT_TRUE(tree.err.starts_with("File-tree mode: walked " + (tmp_ / "tree") + ", hashed 20 files, tree_hash = sha256:"))
      << tree.err;
  EXPECT_TRUE(tree.err.ends_with("\nSigned manifest written to " + (tmp_ / "m.json") + "\n")) << tree.err;
  EXPECT_EQ(count_of(tree.err, "\n"), 2u);
  const RunResult binary = run_tool(sign({"--binary", tmp_ / "app"}));
  EXPECT_EQ(binary.err, "Signed manifest written to " + (tmp_ / "m.json") + "\n");
  for (const RunResult* r : {&tree, &binary}) EXPECT_EQ(r->err.find_first_of("\r\x1b"), std::string::npos);
}

}  // namespace
}  // namespace novat::testing
