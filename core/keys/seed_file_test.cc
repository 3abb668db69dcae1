#include "core/keys/seed_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace novat {
namespace {

class SeedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("seed-file-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& content) {
    std::string path = (dir_ / "seed").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(SeedFile, ReadsAtMostOneByteMoreThanASeed) {
  for (std::size_t size : {0, 31, 32, 33, 34, 5000, 100000}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 7);
    Result<SecretBytes> got = read_seed_file(write(content));
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(std::string(got->span().begin(), got->span().end()), content.substr(0, 33)) << size;
  }
}

TEST_F(SeedFile, HugeAndEndlessFilesStopAfterThirtyThreeBytes) {
  // A sparse file of 1 GiB takes no disk space; reading it whole would take 1 GiB of memory.
  const std::string sparse = write("");
  ASSERT_EQ(::truncate(sparse.c_str(), 1LL << 30), 0);
  for (const std::string& path : {sparse, std::string("/dev/zero")}) {
    Result<SecretBytes> got = read_seed_file(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(got->size(), 33u) << path;
  }
}

TEST_F(SeedFile, ReadFailureIsReadKeyAtPathOverTheOsError) {
  const std::string path = (dir_ / "missing.seed").string();
  Result<SecretBytes> got = read_seed_file(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(),
            (std::vector<std::string>{"read key at " + path, "No such file or directory (os error 2)"}));

  got = read_seed_file(dir_.string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(),
            (std::vector<std::string>{"read key at " + dir_.string(), "Is a directory (os error 21)"}));
}

TEST_F(SeedFile, PathThatIsNotUtf8IsShownWithReplacementCharacter) {
  const std::string path = (dir_ / "bad\xff.seed").string();
  Result<SecretBytes> got = read_seed_file(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read key at " + (dir_ / "bad").string() + "\xef\xbf\xbd.seed");
}

}  // namespace
}  // namespace novat
