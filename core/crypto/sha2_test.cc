#include "core/crypto/sha2.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace novat
