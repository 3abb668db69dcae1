#include "core/crypto/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace novat {
namespace {

TEST(Hex, EncodesLowerCase) {
  const std::vector<std::uint8_t> data{0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(hex_encode(data), "000fa0ff5c");
  EXPECT_EQ(hex_encode({}), "");
}

TEST(Hex, DecodesEitherCase) {
  const std::vector<std::uint8_t> expected{0xab, 0xcd, 0xef, 0x09};
  for (const char* text : {"abcdef09", "ABCDEF09", "aBcDeF09"}) {
    Result<std::vector<std::uint8_t>> got = hex_decode(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, expected) << text;
  }
}

TEST(Hex, DecodeRefusesOddLengthAndNonDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "invalid hex: odd number of digits (3)"},
      {"zz", "invalid hex: character at offset 0 is not a hexadecimal digit"},
      {"0g", "invalid hex: character at offset 1 is not a hexadecimal digit"},
      {"00 1", "invalid hex: character at offset 2 is not a hexadecimal digit"},
  };
  for (const auto& [text, message] : cases) {
    Result<std::vector<std::uint8_t>> got = hex_decode(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), message);
  }
}

}  // namespace
}  // namespace novat
