// The live progress line of long hashing work as a terminal user sees it
// (under a pseudo-terminal made by script(1)), and its absence from pipes,
// from terminals that ask for none, and from commands that hash nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

const std::string kErase = "\r\x1b[2K";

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

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool({"generate-keys", "--output-dir", keys_.path()}).exit_code, 0);
    fs::create_directories(tmp_ / "tree/src");
    for (int i = 0; i < 20; ++i) write_file(tmp_ / ("tree/src/f" + std::to_string(i)), std::string(4096, static_cast<char>('a' + i % 26)));
  }

  std::vector<std::string> sign(std::vector<std::string> source) const {
    std::vector<std::string> args{"sign", "--primitive", "envoy", "--build-id", "b", "--target", "t",
                                  "--binary-version", "1", "--ed25519-seed", keys_ / "ed25519.seed",
                                  "--mldsa-secret", keys_ / "mldsa65.secret", "--key-id", "k", "-o",
                                  tmp_ / "m.json"};
    args.insert(args.end(), source.begin(), source.end());
    return args;
  }

  // Runs the tool with standard error (and output) on a pseudo-terminal;
  // returns everything the terminal received.
  RunResult run_on_terminal(const std::vector<std::string>& args,
                            std::map<std::string, std::optional<std::string>> env = {}) const {
    if (access("/usr/bin/script", X_OK) != 0) {
      RunResult missing;
      missing.exit_code = -2;
      return missing;
    }
    std::vector<std::string> words = tool_command();
    words.insert(words.end(), args.begin(), args.end());
    std::string command;
    for (const std::string& word : words) command += (command.empty() ? "" : " ") + shell_quoted(word);
    RunOptions options;
    options.env = {{"TERM", "xterm"}, {"SHELL", "/bin/sh"}};
    for (auto& [k, v] : env) options.env[k] = v;
    return run_program("/usr/bin/script", {"-qefc", command, "/dev/null"}, options);
  }

  TempDir keys_;
  TempDir tmp_;
};

#define SKIP_WITHOUT_SCRIPT(r) \
  if ((r).exit_code == -2) GTEST_SKIP() << "script(1) is not installed (scripts/setup installs bsdutils)"

TEST_F(ProgressTest, TerminalSeesALiveLineErasedBeforeTheNormalOutput) {
  write_file(tmp_ / "app", std::string(1 << 20, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string first_normal_line;
  };
  const std::vector<Case> cases{
      {sign({"--tree", tmp_ / "tree"}), "File-tree mode: walked "},
      {sign({"--binary", tmp_ / "app"}), "Signed manifest written to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_normal_line);
    const RunResult r = run_on_terminal(c.args);
    SKIP_WITHOUT_SCRIPT(r);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::size_t normal = r.out.find(c.first_normal_line);
    ASSERT_NE(normal, std::string::npos) << r.out;
    const std::size_t drawn = r.out.find(kErase + "hashing: ");
    ASSERT_NE(drawn, std::string::npos) << r.out;
    // Every drawing comes before the normal output, and the last thing before
    // it erases the line.
    EXPECT_LT(r.out.rfind("hashing: "), normal);
    EXPECT_TRUE(r.out.substr(0, normal).ends_with(kErase)) << r.out.substr(0, normal);
    EXPECT_EQ(r.out.find('\x1b', normal), std::string::npos);
  }

  // verify --tree re-walks with the same line.
  ASSERT_EQ(run_tool(sign({"--tree", tmp_ / "tree"})).exit_code, 0);
  const RunResult v = run_on_terminal({"verify", "--manifest", tmp_ / "m.json", "--tree", tmp_ / "tree",
                                       "--ed25519-pub", keys_ / "ed25519.pub", "--mldsa-pub", keys_ / "mldsa65.pub"});
  SKIP_WITHOUT_SCRIPT(v);
  EXPECT_EQ(v.exit_code, 0) << v.out;
  const std::size_t normal = v.out.find("File-tree mode: walked ");
  ASSERT_NE(normal, std::string::npos) << v.out;
  EXPECT_NE(v.out.find(kErase + "hashing: "), std::string::npos) << v.out;
  EXPECT_TRUE(v.out.substr(0, normal).ends_with(kErase));
}

TEST_F(ProgressTest, RedrawsAtMostTenTimesASecond) {
  // A sparse file takes long enough to hash for several redraws.
  const std::string big = tmp_ / "big";
  write_file(big, "");
  fs::resize_file(big, std::uintmax_t{256} << 20);
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_on_terminal(sign({"--binary", big}));
  SKIP_WITHOUT_SCRIPT(r);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::size_t draws = count_of(r.out, kErase + "hashing: ");
  EXPECT_GE(draws, 1u);
  EXPECT_LE(static_cast<double>(draws), seconds * 10 + 1) << draws << " draws in " << seconds << " s";
}

TEST_F(ProgressTest, NothingExtraWhereNoLineIsWanted) {
  // On a terminal that asks for none, or for a command that hashes nothing.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
  };
  const std::vector<Case> cases{
      {sign({"--tree", tmp_ / "tree"}), {{"NO_COLOR", "1"}}},
      {sign({"--tree", tmp_ / "tree"}), {{"TERM", "dumb"}}},
      {sign({"--tree", tmp_ / "tree"}), {{"TERM", std::nullopt}}},
      {sign({"--binary-hash", "sha256:00"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_on_terminal(c.args, c.env);
    SKIP_WITHOUT_SCRIPT(r);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hashing: "), std::string::npos) << r.out;
  }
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
