/*
 * Tests the bounded reads against endless devices, pipes fed by a writer, and small, large, linked
 * and FIFO paths in a scratch directory. The bounded cases check that the limit holds exactly: a
 * file at the bound is read whole, and one byte more is refused.
 */
#include "core/io/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/io/fd.h"
#include "tests/support/scratch_files.h"

namespace novat::io {
namespace {

namespace fs = std::filesystem;


TEST(ReadUpTo, StopsAtTheBufferOnAnEndlessInput) {
  Result<Fd> zero = open_file("/dev/zero", O_RDONLY);
  ASSERT_TRUE(zero);
  std::array<std::uint8_t, 33> buf;
  // Filling with 0xAA first shows the read wrote all 33 bytes, since /dev/zero puts 0 in the last
  // one.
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
    // The writer closes at the end of this block, so the reader sees the end after five bytes that
    // arrived in two writes.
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
  // With a limit of 50, "big" holds 100 bytes, the link is not followed, and the FIFO and
  // /dev/zero are not regular files; each of these gives nullopt rather than an error.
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

// A pipe or a device that never ends stops at the bound; a regular file is
// judged by its size before it is read; a file at the bound is read whole.
TEST(ReadWholeBounded, StopsAtTheBoundWhateverTheInput) {
  testing::TempDir dir;
  testing::write_file(dir / "at", std::string(1 << 20, 'x'));
  testing::write_file(dir / "over", std::string((1 << 20) + 1, 'x'));
  // 1 << 20 is a whole MiB, so the limit's text names the unit as well as the byte count.
  const std::string too_large = "file is larger than 1 MiB (1048576 bytes), the most read from one input file";
  const struct {
    std::string path;
    std::optional<std::size_t> size;  // nullopt: refused
  } cases[] = {
      {dir / "at", std::size_t{1} << 20},
      {dir / "over", std::nullopt},
      {"/dev/zero", std::nullopt},
      {"/dev/null", std::size_t{0}},
  };
  for (const auto& c : cases) {
    Result<Fd> fd = open_file(c.path, O_RDONLY);
    ASSERT_TRUE(fd) << c.path;
    Result<std::string> got = read_whole_bounded(fd->get(), 1 << 20);
    if (c.size) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_EQ(got->size(), *c.size) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message(), too_large) << c.path;
    }
  }
  // A pipe that gives more than the bound.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const Fd reading(ends[0]);
  std::thread writer([w = ends[1]] {
    const std::string chunk(1 << 16, 'p');
    // 17 chunks of 65536 bytes are 1114112 bytes, more than the 1048576 bound; the loop ends early
    // if a write fails.
    for (int i = 0; i < 17 && ::write(w, chunk.data(), chunk.size()) > 0; ++i) {
    }
    ::close(w);
  });
  Result<std::string> got = read_whole_bounded(reading.get(), 1 << 20);
  writer.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), too_large);
}

}  // namespace
}  // namespace novat::io
