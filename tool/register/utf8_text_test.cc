#include "tool/register/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::registry {
namespace {

TEST(Utf8Text, PrefixNeverSplitsACharacter) {
  EXPECT_EQ(utf8_prefix("abc", 20), "abc");
  EXPECT_EQ(utf8_prefix("abcdef", 3), "abc");
  EXPECT_EQ(utf8_prefix("", 0), "");
  // "ab" then U+2026 (3 bytes): cuts at 3 and 4 fall inside the character.
  const std::string s = "ab\xE2\x80\xA6z";
  EXPECT_EQ(utf8_prefix(s, 2), "ab");
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 4), "ab");
  EXPECT_EQ(utf8_prefix(s, 5), "ab\xE2\x80\xA6");
  EXPECT_EQ(utf8_prefix(s, 6), s);
  // Four-byte character at the cut.
  EXPECT_EQ(utf8_prefix("x\xF0\x9F\x98\x80", 4), "x");
}

}  // namespace
}  // namespace novat::registry
