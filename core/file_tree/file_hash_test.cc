#include "core/file_tree/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/hex.h"
#include "core/file_tree/hash_meter.h"
#include "core/helper_threads.h"
#include "core/helper_threads_test_helper.h"
#include "tests/support/openssl_reference.h"
#include "tests/support/scratch_files.h"

namespace novat {
namespace {

class Sha256File : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    testing::write_file(dir_ / name, content);
    return dir_ / name;
  }
  testing::TempDir dir_;
};

// With a reader thread and without one (the system refusing threads), around
// the chunk size and the read-ahead ring's size.
TEST_F(Sha256File, HashesFilesAroundTheChunkSizeWithAndWithoutTheReaderThread) {
  std::mt19937 rng(11);
  for (const bool threads : {true, false}) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kFileHashChunkBytes - 1, kFileHashChunkBytes,
                             kFileHashChunkBytes + 1, 3 * kFileHashChunkBytes + 17, 9 * kFileHashChunkBytes + 5}) {
      std::string content(size, '\0');
      for (auto& c : content) c = static_cast<char>(rng());
      std::optional<ThreadStartLimitForTesting> limit;
      if (!threads) limit.emplace(0);
      reset_hash_counts();
      Result<Sha256Digest> got = sha256_file(write("f", content));
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(hex_encode(*got), testing::openssl_sha256_hex(content)) << size << " threads " << threads;
      EXPECT_EQ(hash_counts().bytes, size) << size << " threads " << threads;
    }
  }
}

TEST_F(Sha256File, FailuresAreTheOsErrorAlone) {
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir_ / "absent", "No such file or directory (os error 2)"},
      {dir_.path(), "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    Result<Sha256Digest> got = sha256_file(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().cause(), nullptr);
  }
}

// A descriptor hashed from where it stands, and a hash object left fresh
// after a failed read.
TEST_F(Sha256File, DescriptorHashStartsAtTheOffsetAndLeavesTheHashFresh) {
  const std::string path = write("d", "skip:rest");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  Sha256 hash;
  std::vector<std::uint8_t> buffer(3);
  Result<Sha256Digest> got = sha256_descriptor(fd, hash, buffer);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(hex_encode(*got), testing::openssl_sha256_hex("rest"));

  const int dir_fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  hash.update("left over");
  Result<Sha256Digest> failed = sha256_descriptor(dir_fd, hash, buffer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Is a directory (os error 21)");
  EXPECT_EQ(hex_encode(hash.finish()), testing::openssl_sha256_hex(""));
  ::close(dir_fd);
  ::close(fd);
}

// The size seen at open ends a file only when a short read reaches it: a
// file that grew or shrank since is still read to its end.
TEST_F(Sha256File, SizeHintEndsTheFileOnlyWhenAShortReadReachesIt) {
  const struct {
    const char* name;
    std::string content;
    std::uint64_t hint;
    std::size_t buffer;
  } cases[] = {
      {"exact, one short read", "abc", 3, 8},
      {"exact, a full read first", "abcdef", 6, 4},
      {"exact, ends on a full read", "abcd", 4, 4},
      {"grew since", "abcdef", 3, 4},
      {"grew, short read at the old size", "abcdefgh", 3, 3},
      {"shrank since", "ab", 5, 8},
      {"empty", "", 0, 8},
  };
  for (const auto& c : cases) {
    const std::string path = write("h", c.content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Sha256 hash;
    std::vector<std::uint8_t> buffer(c.buffer);
    Result<Sha256Digest> got = sha256_descriptor(fd, hash, buffer, c.hint);
    ::close(fd);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(hex_encode(*got), testing::openssl_sha256_hex(c.content)) << c.name;
  }

  // A pipe whose writer stays open: with the hint met no further read is
  // made (one would fail with EAGAIN here).
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
  ASSERT_EQ(::write(pipe_fds[1], "xyz", 3), 3);
  Sha256 hash;
  std::vector<std::uint8_t> buffer(8);
  Result<Sha256Digest> got = sha256_descriptor(pipe_fds[0], hash, buffer, 3);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(hex_encode(*got), testing::openssl_sha256_hex("xyz"));
  Result<Sha256Digest> unhinted = sha256_descriptor(pipe_fds[0], hash, buffer);
  ASSERT_FALSE(unhinted);
  EXPECT_EQ(unhinted.error().message(), "Resource temporarily unavailable (os error 11)");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

class BinaryHash : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string put(const std::string& name, const std::string& content) const {
    testing::write_file(path(name), content);
    return path(name);
  }

  testing::TempDir dir_;
};

TEST_F(BinaryHash, BinaryHashIsTheSha256OfTheWholeFileReadInChunks) {
  EXPECT_EQ(hash_binary_file(put("empty", "")).value(),
            "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Three chunks and a bit, so chunk boundaries are crossed.
  std::string big(3 * 64 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  EXPECT_EQ(hash_binary_file(put("big", big)).value(), testing::sha256_text(big));
}

// With no thread to read ahead, the file is read and hashed on the calling
// thread, to the same hash and the same failures.
TEST_F(BinaryHash, BinaryIsHashedOnTheCallingThreadWhenNoThreadCanStart) {
  std::string big(5 * 256 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 11));
  const std::string file = put("big", big);
  std::filesystem::create_directory(path("dir"));
  ThreadStartLimitForTesting no_threads(0);
  EXPECT_EQ(hash_binary_file(file).value(), testing::sha256_text(big));
  EXPECT_EQ(hash_binary_file(put("empty", "")).value(), testing::sha256_text(""));
  Result<std::string> dir = hash_binary_file(path("dir"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().chain(),
            (std::vector<std::string>{"read binary at " + path("dir"), "Is a directory (os error 21)"}));
}

TEST_F(BinaryHash, UnreadableBinaryNamesThePathOverTheOsError) {
  struct Case {
    std::string path;
    std::string shown;
    std::string cause;
  };
  std::filesystem::create_directory(path("dir"));
  const Case cases[] = {
      {path("missing"), path("missing"), "No such file or directory (os error 2)"},
      {path("dir"), path("dir"), "Is a directory (os error 21)"},
      {path("bad\xFF.bin"), path("bad\xEF\xBF\xBD.bin"), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = hash_binary_file(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"read binary at " + c.shown, c.cause}));
  }
}

}  // namespace
}  // namespace novat
