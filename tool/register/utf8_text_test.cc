#include "tool/register/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::registry {
namespace {

TEST(Utf8Text, WellFormedTextIsValidAndUnchanged) {
  for (std::string s : {"", "plain", "caf\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(s)) << s;
    EXPECT_EQ(lossy_utf8(s), s);
  }
}

// One U+FFFD per maximal ill-formed subpart, as the Unicode standard's
// recommended practice (Table 3-8) shows.
TEST(Utf8Text, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                          // overlong lead byte
      {"\xE0\x80\xAF", r + r + r},                  // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
      {"\xE2\x80", r},                              // truncated at the end
      {"\xE2\x80x", r + "x"},                       // truncated before ASCII
      {"\xF0\x9F\x98", r},                          // truncated four-byte form
      {"\x80\x80", r + r},                          // lone continuation bytes
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62", "a" + r + r + r + "b"},  // Table 3-8 style mix
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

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
