#include "core/io/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "core/io/directories.h"
#include "tests/support/scratch_files.h"

namespace novat::io {
namespace {

namespace fs = std::filesystem;

// The names in `dir`, sorted.
std::vector<std::string> names_in(const testing::TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceFile, WhatStoodAtThePathIsReplacedNeverWrittenInto) {
  testing::TempDir dir;
  testing::write_file(dir / "target", "outside");
  testing::write_file(dir / "shared", "old");
  const struct {
    const char* label;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a file", [](const std::string& p) { testing::write_file(p, "previous"); }},
      {"a hard link", [&](const std::string& p) { fs::create_hard_link(dir / "shared", p); }},
      {"a symbolic link", [&](const std::string& p) { fs::create_symlink(dir / "target", p); }},
      {"a dangling symbolic link", [&](const std::string& p) { fs::create_symlink(dir / "none", p); }},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "out.json";
    c.plant(path);
    ASSERT_TRUE(replace_file(path, "new content")) << c.label;
    EXPECT_EQ(testing::read_file(path), "new content") << c.label;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.label;
    EXPECT_EQ(testing::read_file(dir / "target"), "outside") << c.label;
    EXPECT_EQ(testing::read_file(dir / "shared"), "old") << c.label;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"out.json", "shared", "target"})) << c.label;
    fs::remove(path);
  }
}

TEST(ReplaceFile, ModeFollowsTheUmaskUnlessExact) {
  testing::TempDir dir;
  const Umask mask(0027);
  testing::write_file(dir / "old", "x");
  ::chmod((dir / "old").c_str(), 0644);
  ASSERT_TRUE(replace_file(dir / "shared", "a", FileMode{0666, false}));
  ASSERT_TRUE(replace_file(dir / "secret", "b", FileMode{0600, true}));
  ASSERT_TRUE(replace_file(dir / "old", "c", FileMode{0600, true}));
  EXPECT_EQ(mode_of(dir / "shared"), 0640u);
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
  EXPECT_EQ(mode_of(dir / "old"), 0600u);
  const Umask everything(0777);
  ASSERT_TRUE(replace_file(dir / "secret", "d", FileMode{0600, true}));
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
}

TEST(ReplaceFile, FailureLeavesThePreviousFileAndNoTemporary) {
  testing::TempDir dir;
  fs::create_directory(dir / "sub");
  testing::write_file(dir / "sub/keep", "kept");
  // Renaming a file over a non-empty directory fails after the content is staged.
  fs::create_directory(dir / "sub/busy");
  testing::write_file(dir / "sub/busy/inner", "x");
  Status s = replace_file(dir / "sub/busy", "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Is a directory (os error 21)");
  s = replace_file(dir / "missing/out", "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(testing::read_file(dir / "sub/keep"), "kept");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "sub")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"busy", "keep"}));
}

// Content written piece by piece lands whole, in order; a writer that fails
// part way leaves the previous file as it was and no temporary behind.
TEST(WriteOutputFile, PiecesLandWholeOrNotAtAll) {
  testing::TempDir dir;
  const std::string out = dir / "out";
  testing::write_file(out, "previous");
  const auto pieces = [](int fail_at) {
    return [fail_at](const PutPiece& put) -> Status {
      for (int i = 0; i < 3; ++i) {
        if (i == fail_at) return fail("out of memory");
        if (Status s = put(std::string(1000, static_cast<char>('a' + i))); !s) return s;
      }
      return {};
    };
  };
  Status failed = write_output_file(out, pieces(2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "out of memory");
  EXPECT_EQ(testing::read_file(out), "previous");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out"});

  ASSERT_TRUE(write_output_file(out, pieces(-1)));
  EXPECT_EQ(testing::read_file(out), std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out"});
}

TEST(ReplaceFile, TemporaryNameStaysWithinTheNameLimitForLongNames) {
  testing::TempDir dir;
  const std::string name(255, 'n');
  ASSERT_TRUE(replace_file(dir / name, "x"));
  ASSERT_TRUE(replace_file(dir / name, "y"));
  EXPECT_EQ(testing::read_file(dir / name), "y");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
}

std::vector<StagedFile> stage(const testing::TempDir& dir, const std::vector<std::string>& names, const std::string& tag) {
  std::vector<StagedFile> files;
  for (const std::string& n : names) {
    Result<StagedFile> f = StagedFile::write(dir / n, tag + n, FileMode{});
    if (!f) throw std::runtime_error(f.error().message());
    files.push_back(std::move(*f));
  }
  return files;
}

TEST(CommitTogether, PutsEveryFileInPlaceAndLeavesNoTemporary) {
  testing::TempDir dir;
  testing::write_file(dir / "b", "old b");
  std::vector<StagedFile> files = stage(dir, {"a", "b", "c"}, "new ");
  ASSERT_TRUE(commit_together(files));
  for (const char* n : {"a", "b", "c"}) EXPECT_EQ(testing::read_file(dir / n), std::string("new ") + n);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "b", "c"}));
  files.clear();  // dropping committed files removes nothing
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(CommitTogether, AFailedRenameBringsBackEveryPreviousFile) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "old a");
  std::vector<StagedFile> files = stage(dir, {"a", "b", "c"}, "new ");
  // The third temporary file vanishes: its rename fails after the first two.
  ::unlink(files[2].temp_path().c_str());
  const auto done = commit_together(files);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().index, 2u);
  EXPECT_EQ(done.error().error.message(), "No such file or directory (os error 2)");
  files.clear();
  EXPECT_EQ(testing::read_file(dir / "a"), "old a");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a"});
}

TEST(CommitTogether, ADirectoryAtAnyFinalNameStopsItBeforeAnyRename) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "old a");
  fs::create_directory(dir / "c");
  std::vector<StagedFile> files = stage(dir, {"a", "b", "c"}, "new ");
  const auto done = commit_together(files);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().index, 2u);
  EXPECT_EQ(done.error().error.message(), "Is a directory (os error 21)");
  files.clear();
  EXPECT_EQ(testing::read_file(dir / "a"), "old a");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "c"}));
}

TEST(CreateDirectories, CreatesMissingLevelsWithTheModeAndAcceptsExistingOnes) {
  testing::TempDir dir;
  const Umask mask(0);
  ASSERT_TRUE(create_directories(dir / "x/y//z/", 0700));
  EXPECT_EQ(mode_of(dir / "x"), 0700u);
  EXPECT_EQ(mode_of(dir / "x/y/z"), 0700u);
  ASSERT_TRUE(create_directories(dir / "x/y", 0755));
  EXPECT_EQ(mode_of(dir / "x/y"), 0700u);  // an existing directory is left as it is
  testing::write_file(dir / "f", "");
  Status s = create_directories(dir / "f", 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "File exists (os error 17)");
  s = create_directories(dir / "f/g", 0700);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace novat::io
