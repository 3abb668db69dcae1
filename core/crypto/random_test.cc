#include "core/crypto/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace novat {
namespace {

TEST(Random, FreshSeedsDiffer) {
  Result<SecretArray<kSeedBytes>> a = fresh_seed();
  Result<SecretArray<kSeedBytes>> b = fresh_seed();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(std::equal(a->span().begin(), a->span().end(), b->span().begin()));
}

TEST(Random, FillsLargeBuffersCompletely) {
  // 4 MiB in one request; every 256-byte window must hold some non-zero byte
  // (a window of zeros from a working source has probability 2^-2048).
  std::vector<std::uint8_t> buf(4 << 20, 0);
  ASSERT_TRUE(fill_random(buf));
  for (std::size_t i = 0; i < buf.size(); i += 256) {
    ASSERT_TRUE(std::any_of(buf.begin() + static_cast<std::ptrdiff_t>(i),
                            buf.begin() + static_cast<std::ptrdiff_t>(i + 256), [](std::uint8_t x) { return x != 0; }))
        << i;
  }
}

}  // namespace
}  // namespace novat
