// Writes that run out of space: the manifest into /dev/full, and the manifest,
// the outbox file and the key files into a small tmpfs filled to the brim. The
// tmpfs is mounted in a private mount namespace of this test process (its
// children, the tool runs, inherit it), so nothing is left mounted when the
// process ends; without the privilege to do that the tmpfs cases are skipped.
//
// A registry that accepts a connection and never answers is covered where the
// request limit can be shortened in-process, in the registry client's tests.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNoSpace = "No space left on device (os error 28)";

class WriteFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "ed.seed", std::string(32, '\x31'));
    write_file(dir_ / "ml.secret", std::string(32, '\x32'));
    // Private, as a pipeline keeps them: a seed others may read is warned of.
    ::chmod((dir_ / "ed.seed").c_str(), 0600);
    ::chmod((dir_ / "ml.secret").c_str(), 0600);
  }

  std::vector<std::string> sign_args(const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"sign",      "--primitive",      "warden",          "--build-id",
                                  "r1",        "--target",         "x86_64",          "--binary-hash",
                                  "sha256:ab", "--binary-version", "1.0",             "--ed25519-seed",
                                  dir_ / "ed.seed", "--mldsa-secret", dir_ / "ml.secret", "--key-id",
                                  "ci-7"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  TempDir dir_;
};

TEST_F(WriteFaults, ManifestIntoDevFullReportsNoSpace) {
  const RunResult r = run_tool(sign_args({"-o", "/dev/full"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: write manifest to /dev/full\n\nCaused by:\n    " + kNoSpace + "\n");
}

// A tmpfs of a few pages mounted in a namespace of our own.
class FullFilesystem : public WriteFaults {
 protected:
  void SetUp() override {
    WriteFaults::SetUp();
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "cannot make a private mount namespace: " << std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "cannot make mounts private: " << std::strerror(errno);
    }
    fs::create_directories(mnt_);
    if (::mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) ::umount2(mnt_.c_str(), MNT_DETACH);
  }

  // Fills the tmpfs until a write fails for lack of space.
  void fill() {
    std::ofstream filler(mnt_ + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

  std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    return names;
  }

  const std::string mnt_ = dir_ / "mnt";
  bool mounted_ = false;
};

TEST_F(FullFilesystem, ManifestFileReportsNoSpace) {
  fill();
  const std::string out = mnt_ + "/m.json";
  const RunResult r = run_tool(sign_args({"-o", out}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write manifest to " + out + "\n\nCaused by:\n    " + kNoSpace + "\n");
}

TEST_F(FullFilesystem, ManifestThatDoesNotFitLeavesThePreviousOneWhole) {
  const std::string out = mnt_ + "/m.json";
  ASSERT_EQ(run_tool(sign_args({"-o", out})).exit_code, 0);
  const std::string previous = read_file(out);
  fill();
  const RunResult r = run_tool(sign_args({"-o", out}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write manifest to " + out + "\n\nCaused by:\n    " + kNoSpace + "\n");
  EXPECT_EQ(read_file(out), previous);
  std::vector<std::string> names = names_in(mnt_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "m.json"}));
}

TEST_F(FullFilesystem, OutboxFileFailsAfterTheManifestAndLeavesNoPartFile) {
  // The outbox directories exist already; directories take no pages on a
  // tmpfs, so only the file itself runs out of space.
  const std::string outbox = mnt_ + "/ceg/outbox/build_manifest_contribution";
  fs::create_directories(outbox);
  fill();
  RunOptions options;
  options.env["NOVAT_HOME"] = mnt_;
  const std::string manifest = dir_ / "m.json";
  const RunResult r =
      run_tool(sign_args({"-o", manifest, "--on-behalf-of", "alice", "--delegation-ref", "g-1"}), options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Signed manifest written to " + manifest +
                       "\nError: write CEG outbox: Integrity check error: CEG outbox io: " + kNoSpace + "\n");
  EXPECT_GT(read_file(manifest).size(), 0u);
  EXPECT_TRUE(names_in(outbox).empty()) << names_in(outbox).front();
}

TEST_F(FullFilesystem, KeyFilesReportNoSpace) {
  fill();
  const RunResult r = run_tool({"generate-keys", "--output-dir", mnt_ + "/keys"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: write key file " + mnt_ + "/keys/ed25519.seed\n\nCaused by:\n    " + kNoSpace + "\n");
  EXPECT_TRUE(names_in(mnt_ + "/keys").empty()) << names_in(mnt_ + "/keys").front();
}

}  // namespace
}  // namespace novat::testing
