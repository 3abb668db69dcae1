// Where outputs land, run as the built binary: a path names a descriptor, a
// device, a link or a file, and the output goes where the user meant; a
// result that cannot be written is an error, never a success; inputs are read
// up to one bound; files shared with other users are never left writable by
// them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"
#include "tests/support/tool_keys.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the tool through sh, so that a test can redirect descriptors and set
// limits the way a shell user does: `script` sees the binary as "$0" and the
// tool's arguments as "$@" (under an emulator, "$0" is the emulator and the
// binary comes first in "$@").
RunResult run_in_shell(const std::string& script, const std::vector<std::string>& args,
                       const RunOptions& options = {}) {
  std::vector<std::string> sh_args = {"-c", script};
  const std::vector<std::string> tool = tool_command();
  sh_args.insert(sh_args.end(), tool.begin(), tool.end());
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return run_program("/bin/sh", sh_args, options);
}

class OutputsTest : public ToolKeysTest {
 protected:
  static std::vector<std::string> sign_args(const std::vector<std::string>& extra,
                                            const std::string& build_id = "b-1") {
    std::vector<std::string> args = {"sign",       "--primitive",     "envoy",   "--build-id",     build_id,
                                     "--target",   "x86_64-linux",    "--binary-version", "1.0",
                                     "--binary-hash", "sha256:00",    "--ed25519-seed",   ed_seed(),
                                     "--mldsa-secret", ml_seed(),     "--key-id",         "ci-node"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static std::vector<std::string> with_contribution(std::vector<std::string> args) {
    args.insert(args.end(), {"--on-behalf-of", "human-1", "--delegation-ref", "grant-1"});
    return args;
  }
};

TEST_F(OutputsTest, ADescriptorPathIsWrittenToThatDescriptorAndStaysWhatItWas) {
  TempDir dir;
  for (const std::string& path : {std::string("/dev/stdout"), std::string("/dev/fd/1"),
                                  std::string("/proc/self/fd/1")}) {
    const std::string out = dir / "redirected.json";
    std::vector<std::string> args = sign_args({"-o", path});
    RunResult r = run_in_shell("exec \"$0\" \"$@\" > \"$OUT\"", args, with_env({{"OUT", out}}));
    ASSERT_EQ(r.exit_code, 0) << path << r.err;
    EXPECT_NE(read_file(out).find("\"build_id\": \"b-1\""), std::string::npos) << path;
    EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << path;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"redirected.json"}) << path;
  }
  // Another descriptor the shell opened, appended to as the shell set it up.
  const std::string log = dir / "log";
  write_file(log, "before\n");
  RunResult r = run_in_shell("exec \"$0\" \"$@\" 3>> \"$OUT\"", sign_args({"-o", "/dev/fd/3"}),
                             with_env({{"OUT", log}}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(log).starts_with("before\n{"));
}

TEST_F(OutputsTest, ALinkIsFollowedAndAnExistingFileKeepsItsMode) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink("real/target.json", dir / "link.json");
  RunResult r = run_tool(sign_args({"-o", dir / "link.json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_NE(read_file(dir / "real/target.json").find("\"build_id\": \"b-1\""), std::string::npos);

  write_file(dir / "private.json", "old");
  ::chmod((dir / "private.json").c_str(), 0600);
  r = run_tool(sign_args({"-o", dir / "private.json"}), with_env({}, 022));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(dir / "private.json"), 0600u);
  EXPECT_NE(read_file(dir / "private.json"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.json", "private.json", "real"}));
}

TEST_F(OutputsTest, AWritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may add to any directory";
  TempDir dir;
  fs::create_directory(dir / "locked");
  write_file(dir / "locked/m.json", "old");
  ::chmod((dir / "locked").c_str(), 0555);
  RunResult r = run_tool(sign_args({"-o", dir / "locked/m.json"}));
  ::chmod((dir / "locked").c_str(), 0755);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(read_file(dir / "locked/m.json").find("\"build_id\": \"b-1\""), std::string::npos);
}

TEST_F(OutputsTest, AFifoIsWrittenInPlace) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  RunResult r = run_tool(sign_args({"-o", fifo}));
  reader.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(got.find("\"build_id\": \"b-1\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A data output that cannot be written ends the run with status 1 and the
// system's error, whether standard output is closed, full, or past a size limit.
TEST_F(OutputsTest, AResultThatCannotBeWrittenIsAnError) {
  TempDir keys_dir;
  ASSERT_EQ(run_tool({"generate-keys", "-o", keys_dir.path()}).exit_code, 0);
  const std::vector<std::string> pubkey = {"pubkey", "--ed25519-seed", ed_seed(), "--mldsa-secret", ml_seed(),
                                           "--key-id", "k"};
  const struct {
    const char* label;
    std::string script;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"sign, stdout closed", "exec \"$0\" \"$@\" >&-", sign_args({}), "Error: Bad file descriptor (os error 9)\n"},
      {"sign, stdout full", "exec \"$0\" \"$@\" > /dev/full", sign_args({}),
       "Error: No space left on device (os error 28)\n"},
      {"sign -o /dev/full", "exec \"$0\" \"$@\"", sign_args({"-o", "/dev/full"}),
       "Error: write manifest to /dev/full\n\nCaused by:\n    No space left on device (os error 28)\n"},
      {"pubkey, stdout closed", "exec \"$0\" \"$@\" >&-", pubkey, "Error: Bad file descriptor (os error 9)\n"},
      {"pubkey, stdout full", "exec \"$0\" \"$@\" > /dev/full", pubkey,
       "Error: No space left on device (os error 28)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_in_shell(c.script, c.args);
    EXPECT_EQ(r.signal, 0) << c.label;
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_TRUE(r.err.ends_with(c.error)) << c.label << ": " << r.err;
  }
}

TEST_F(OutputsTest, AFileSizeLimitEndsInAnErrorWithNothingLeftBehind) {
  TempDir dir;
  // One 512-byte block: less than a manifest, and less than an ML-DSA-65 public key.
  const std::string limited = "ulimit -f 1; exec \"$0\" \"$@\"";
  RunResult r = run_in_shell(limited, sign_args({"-o", dir / "m.json"}));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write manifest to " + dir / "m.json" + "\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_TRUE(names_in(dir.path()).empty());

  r = run_in_shell(limited, {"generate-keys", "-o", dir / "keys"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("File too large (os error 27)"), std::string::npos) << r.err;
  EXPECT_TRUE(names_in(dir / "keys").empty());
}

TEST_F(OutputsTest, AnInputFileLargerThanTheBoundIsRefusedBeforeItIsRead) {
  TempDir dir;
  // Sparse: one byte more than 1 GiB costs no disk and, refused by its size, no memory.
  const std::string big = dir / "big.json";
  { std::ofstream(big) << ""; }
  fs::resize_file(big, (std::uintmax_t{1} << 30) + 1);
  const std::string cause = "    file is larger than 1 GiB (1073741824 bytes), the most read from one input file\n";
  RunResult r = run_tool(sign_args({"--extras", big, "-o", dir / "m.json"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: read extras at " + big + "\n\nCaused by:\n" + cause);
  EXPECT_LT(r.peak_rss_kib, 512 * 1024);
  r = run_tool({"verify", "--manifest", big, "--pubkey-json", big});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(cause), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "m.json"));
}

TEST_F(OutputsTest, ABuildIdThatCannotNameAnOutboxFileFailsBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string long_id(300, 'b');
  RunResult r = run_tool(with_contribution(sign_args({"-o", dir / "m.json"}, long_id)),
                         with_env({{"NOVAT_HOME", dir / "home"}}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("would be 318 bytes long, more than the 255 a file name may have"), std::string::npos)
      << r.err;
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Under umask 000 nothing the tool creates is writable by group or others.
TEST_F(OutputsTest, NothingCreatedIsWritableByOthersWhateverTheUmask) {
  TempDir dir;
  RunResult r = run_tool(with_contribution(sign_args({"-o", dir / "m.json"})),
                         with_env({{"NOVAT_HOME", dir / "home"}}, 0));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(dir / "m.json"), 0644u);
  const std::string outbox = dir / "home/ceg/outbox/build_manifest_contribution";
  for (const std::string& d : {dir / "home", dir / "home/ceg", dir / "home/ceg/outbox", outbox}) {
    EXPECT_EQ(mode_of(d), 0755u) << d;
  }
  EXPECT_EQ(mode_of(outbox + "/b-1-x86_64-linux.json"), 0644u);
  r = run_tool({"generate-keys", "-o", dir / "keys"}, with_env({}, 0));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(dir / "keys"), 0700u);
  EXPECT_EQ(mode_of(dir / "keys/ed25519.pub"), 0644u);
  EXPECT_EQ(mode_of(dir / "keys/mldsa65.secret"), 0600u);
}

// A link that another user planted in the outbox path is not followed, even
// where that user owns the directory it sits in.
TEST_F(OutputsTest, ALinkOfAnotherUserInTheOutboxPathIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempDir dir;
  const std::string home = dir / "home";
  fs::create_directories(home + "/ceg");
  fs::create_directory(dir / "elsewhere");
  const std::string link = home + "/ceg/outbox";
  fs::create_symlink(dir / "elsewhere", link);
  ASSERT_EQ(::lchown(link.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chown((home + "/ceg").c_str(), 4321, 4321), 0);
  RunResult r = run_tool(with_contribution(sign_args({"-o", dir / "m.json"})), with_env({{"NOVAT_HOME", home}}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write CEG outbox: Integrity check error: CEG outbox io: " + link +
                       " is a symbolic link owned by user 4321, not by this user (0) or root; refusing to follow it\n");
  EXPECT_TRUE(names_in(dir / "elsewhere").empty());
  EXPECT_FALSE(fs::exists(dir / "m.json"));
  // The same link made by this user is followed.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  r = run_tool(with_contribution(sign_args({"-o", dir / "m.json"})), with_env({{"NOVAT_HOME", home}}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{"build_manifest_contribution"});
}

}  // namespace
}  // namespace novat::testing
