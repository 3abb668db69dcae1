#include "core/io/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <filesystem>
#include <fstream>

#include "core/io/fd.h"
#include "tests/support/scratch_files.h"

namespace novat::io {
namespace {

namespace fs = std::filesystem;


TEST(ReadUpTo, StopsAtTheBufferOnAnEndlessInput) {
  Result<Fd> zero = open_file("/dev/zero", O_RDONLY);
  ASSERT_TRUE(zero);
  std::array<std::uint8_t, 33> buf;
  buf.fill(0xAA);
  Result<std::size_t> got = read_up_to(zero->get(), buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 33u);
  EXPECT_EQ(buf[32], 0);
}

TEST(ReadUpTo, ShortInputGivesItsLengthAcrossSeveralWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd reader(fds[0]);
  {
    Fd writer(fds[1]);
    ASSERT_TRUE(write_all(writer.get(), "abc"));
    ASSERT_TRUE(write_all(writer.get(), "de"));
  }
  std::array<std::uint8_t, 8> buf{};
  Result<std::size_t> got = read_up_to(reader.get(), buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 5u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), "abcde");
}

TEST(ReadRegularFileIfSmall, ReadsOnlySmallRegularFilesAndFollowsNoLink) {
  testing::TempDir dir;
  std::ofstream(dir / "small") << "hello";
  std::ofstream(dir / "big") << std::string(100, 'b');
  fs::create_symlink(dir / "small", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::optional<std::string> expected;
  } cases[] = {
      {dir / "small", "hello"},
      {dir / "big", std::nullopt},
      {dir / "link", std::nullopt},
      {dir / "fifo", std::nullopt},  // not waited on
      {dir / "absent", std::nullopt},
      {"/dev/zero", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<std::optional<std::string>> got = read_regular_file_if_small(c.path, 50);
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(*got, c.expected) << c.path;
  }
}

}  // namespace
}  // namespace novat::io
