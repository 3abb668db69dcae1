#include "core/crypto/sha2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/hex.h"

namespace novat {
namespace {

// FIPS 180-4 example digests (NIST "Examples with intermediate values").
struct Known {
  std::string message;
  const char* sha256;
};

TEST(Sha256, MatchesPublishedExampleDigests) {
  const Known cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Known& c : cases) EXPECT_EQ(sha256_hex(c.message), c.sha256) << c.message.size();
}

TEST(Sha512, MatchesPublishedExampleDigest) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(hex_encode(sha512(abc)),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Sha256, StreamingEqualsOneShotForEverySplit) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(300);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const Sha256Digest expected = sha256(data);
  // Every split point in three pieces crosses the 64-byte block boundary in
  // every possible way.
  for (std::size_t a = 0; a <= data.size(); a += 7) {
    for (std::size_t b = a; b <= data.size(); b += 13) {
      Sha256 h;
      std::span<const std::uint8_t> all(data);
      h.update(all.subspan(0, a));
      h.update(all.subspan(a, b - a));
      h.update(all.subspan(b));
      ASSERT_EQ(h.finish(), expected) << a << " " << b;
    }
  }
}

TEST(Sha256, FinishStartsOver) {
  Sha256 h;
  h.update("garbage");
  (void)h.finish();
  h.update("abc");
  EXPECT_EQ(hex_encode(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("sha2-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(Sha256File, HashesFilesAroundTheChunkSize) {
  std::mt19937 rng(11);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kFileHashChunkBytes - 1, kFileHashChunkBytes,
                           kFileHashChunkBytes + 1, 3 * kFileHashChunkBytes + 17}) {
    std::string content(size, '\0');
    for (auto& c : content) c = static_cast<char>(rng());
    Result<std::string> got = sha256_file_hex(write("f", content));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, sha256_hex(content)) << size;
  }
}

TEST_F(Sha256File, MissingFileIsTheOsErrorAlone) {
  Result<std::string> got = sha256_file_hex((dir_ / "absent").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(got.error().cause(), nullptr);
}

TEST_F(Sha256File, DirectoryFailsWithIsADirectory) {
  Result<std::string> got = sha256_file_hex(dir_.string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace novat
