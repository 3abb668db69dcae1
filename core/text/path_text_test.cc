#include "core/text/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace novat {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";

std::string r(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kR;
  return s;
}

TEST(PathText, ValidUtf8PassesThroughUnchanged) {
  const std::string path = "out/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80 manifest.json";
  EXPECT_EQ(path_text(path), path);
  EXPECT_EQ(path_text(""), "");
}

// Expected outputs agree with the Unicode Standard's worked example for
// maximal subparts (a, F1 80 80, E1 80, C2, b, 80, c, 80, BF, d) and with
// Python's bytes.decode("utf-8", "replace").
TEST(PathText, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"},
      {"ok/\xFF.bin", "ok/" + r(1) + ".bin"},
      {"\xF0\x9F\x98", r(1)},          // truncated four-byte sequence
      {"\xE2\x82x", r(1) + "x"},       // truncated three-byte sequence
      {"\xED\xA0\x80", r(3)},          // encoded surrogate
      {"\xC0\xAF", r(2)},              // overlong solidus
      {"\xF4\x90\x80\x80", r(4)},      // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_text(c.in), c.out) << c.in;
  }
}

// Two different byte strings never escape alike, and no control character or
// ill-formed byte is left in the result.
TEST(EscapedText, ControlsBackslashesAndIllFormedBytesAreWrittenAsEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "plain/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\nb\rc\td\x1B[31m\x7F", "a\\u000ab\\u000dc\\u0009d\\u001b[31m\\u007f"},
      {"\xC2\x85\xC2\x9B\xC2\xA0", "\\u0085\\u009b\xC2\xA0"},  // C1 controls; U+00A0 is kept
      {"bad\xFF.txt", "bad\\xff.txt"},
      {"bad\xEF\xBF\xBD.txt", "bad\xEF\xBF\xBD.txt"},  // a real U+FFFD stays
      {"\xE2\x82x\xED\xA0\x80", "\\xe2\\x82x\\xed\\xa0\\x80"},
      {"back\\xff", "back\\\\xff"},  // cannot be mistaken for the byte 0xFF
      {std::string("nul\0end", 7), "nul\\u0000end"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace novat
