#include "core/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace novat {
namespace {

TEST(DisplayText, ControlCharactersAreEscapedAndLineFeedsKeptOnlyOnRequest) {
  struct Case {
    std::string text;
    std::string plain;  // printable()
    std::string lines;  // printable_lines()
  };
  const Case cases[] = {
      {"sha256:ab", "sha256:ab", "sha256:ab"},
      {"a\x1b[2Jb", "a\\u001b[2Jb", "a\\u001b[2Jb"},
      {"bell\a", "bell\\u0007", "bell\\u0007"},
      {"x\r\ny", "x\\u000d\\u000ay", "x\\u000d\ny"},
      {std::string("nul\0tab\t", 8), "nul\\u0000tab\\u0009", "nul\\u0000tab\\u0009"},
      {"del\x7f", "del\\u007f", "del\\u007f"},
      {"caf\xC3\xA9 \\u001b", "caf\xC3\xA9 \\u001b", "caf\xC3\xA9 \\u001b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.text), c.plain) << c.text;
    EXPECT_EQ(printable_lines(c.text), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace novat
