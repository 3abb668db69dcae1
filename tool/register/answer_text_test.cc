#include "tool/register/answer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::registry {
namespace {

TEST(AnswerText, TheCharsetParameterNamesTheCharacterSet) {
  struct Case {
    std::string content_type;
    std::string label;
  };
  const Case cases[] = {
      {"text/plain; charset=iso-8859-1", "iso-8859-1"},
      {"text/plain;charset=\"Windows-1252\"", "windows-1252"},
      {"application/json; q=1;  CHARSET = utf-8 ", "utf-8"},
      {"application/json", ""},
      {"", ""},
      {"text/plain; charsetx=latin1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(charset_label(c.content_type), c.label) << c.content_type;
}

TEST(AnswerText, BytesAreDecodedByTheirCharacterSetWithReplacements) {
  struct Case {
    std::string bytes;
    std::string label;
    std::string text;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"caf\xE9", "latin1", "caf\xC3\xA9"},
      {"\x80 5", "windows-1252", "\xE2\x82\xAC 5"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {std::string("h\0i\0", 4), "utf-16le", "hi"},
      {"caf\xC3\xA9", "utf-8", "caf\xC3\xA9"},
      {"caf\xE9", "", "caf" + replacement},
      {"caf\xE9", "x-no-such-set", "caf" + replacement},
      {"caf\xE9", "iso-8859-1//ignore", "caf" + replacement},  // not a plain label: read as UTF-8
      {"a\xFF" "b", "us-ascii", "a" + replacement + "b"},      // undecodable in the named set
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes, c.label), c.text) << c.label;
}

TEST(AnswerText, OnlyTheHeadOfALongAnswerIsKeptAndTheRestCounted) {
  AnswerBody body;
  std::string chunk(1000, 'a');
  for (int i = 0; i < 100; ++i) body.append(chunk);
  EXPECT_EQ(body.received(), 100'000u);
  EXPECT_LE(body.head().size(), kKeptAnswerBytes + 3);
  const AnswerText text = answer_text(body, "text/plain");
  EXPECT_EQ(text.text, std::string(kKeptAnswerBytes, 'a'));
  EXPECT_EQ(text.left_out, 100'000u - kKeptAnswerBytes);

  // A UTF-8 character across the limit is left out whole, not shown broken.
  AnswerBody split;
  split.append(std::string(kKeptAnswerBytes - 1, 'a') + "\xE2\x82\xAC" + "tail");
  const AnswerText cut = answer_text(split, "");
  EXPECT_EQ(cut.text, std::string(kKeptAnswerBytes - 1, 'a'));
  EXPECT_EQ(cut.left_out, 3u + 4u);

  // A short answer is kept whole.
  AnswerBody small;
  small.append("{}");
  EXPECT_EQ(answer_text(small, "application/json").text, "{}");
  EXPECT_EQ(answer_text(small, "application/json").left_out, 0u);
}

}  // namespace
}  // namespace novat::registry
