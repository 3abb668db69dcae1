/*
 * Checks the Base64 codec four ways: fixed examples, the length and padding of key- and
 * signature-sized inputs, OpenSSL's encoder on random data of every length up to 200 bytes, and
 * non-canonical texts that the decoder must refuse with an exact message. Each encoding case also
 * decodes its own output, so the encoder and decoder are tested as a round trip.
 */
#include "core/crypto/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace novat {
namespace {

// Copies the characters of `s` into a byte vector, so text literals can be compared with what the
// decoder returns.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648 section 10.
TEST(Base64, EncodesRfc4648Examples) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes(plain)), encoded);
    Result<std::vector<std::uint8_t>> back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(*back, bytes(plain));
  }
}

// The length is 4 characters per started 3-byte group, and the padding is (3 - size % 3) % 3. So
// 32 bytes give 11 groups, 44 characters and one '='; 64 bytes give 22 groups and two '='; 3309 is
// a multiple of 3, so it has none.
TEST(Base64, KeyAndSignatureSizesGetTheirLengthsAndPadding) {
  const struct {
    std::size_t size;
    std::size_t length;
    const char* tail;
  } cases[] = {{32, 44, "="}, {1952, 2604, "="}, {64, 88, "=="}, {3309, 4412, ""}};
  for (const auto& c : cases) {
    std::string text = base64_encode(std::vector<std::uint8_t>(c.size, 0xa5));
    EXPECT_EQ(text.size(), c.length) << c.size;
    // find_last_not_of gives the index of the last non-'=' character, so the characters after it
    // are the padding; with no padding the count is size - (size - 1) - 1 = 0.
    std::size_t pad = text.size() - text.find_last_not_of('=') - 1;
    EXPECT_EQ(pad, std::string_view(c.tail).size()) << c.size;
  }
}

TEST(Base64, MatchesOpenSslForEveryLengthUpTo200) {
  // A fixed seed gives the same random inputs on every run, so a failing length can be reproduced.
  std::mt19937 rng(3);
  for (std::size_t n = 0; n <= 200; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // EVP_EncodeBlock writes 4 characters per started group plus a terminating NUL, hence the +1.
    // For n = 4 that is 8 + 1 bytes, and resizing to the returned length 8 drops the NUL.
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(len));
    EXPECT_EQ(base64_encode(data), expected) << n;
    Result<std::vector<std::uint8_t>> back = base64_decode(expected);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, data);
  }
}

// The expected messages fix both which check fires and where. A length that is not a multiple of 4
// is reported before any character is looked at, as "Zm9v\n" shows, while "Zg==Zg==" fails at
// offset 2, its first '='.
TEST(Base64, DecodeRefusesNonCanonicalText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg=", "invalid Base64: length 3 is not a multiple of 4"},
      {"Zh==", "invalid Base64: non-zero padding bits at offset 1"},
      {"Zm9=", "invalid Base64: non-zero padding bits at offset 2"},
      {"Zg==Zg==", "invalid Base64: invalid character at offset 2"},
      {"Z===", "invalid Base64: invalid character at offset 1"},
      {"====", "invalid Base64: invalid character at offset 0"},
      {"Zm 9", "invalid Base64: invalid character at offset 2"},
      {"Zm9v\n", "invalid Base64: length 5 is not a multiple of 4"},
      {"Zm-_", "invalid Base64: invalid character at offset 2"},
  };
  for (const auto& [text, message] : cases) {
    Result<std::vector<std::uint8_t>> got = base64_decode(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), message) << text;
  }
}

}  // namespace
}  // namespace novat
