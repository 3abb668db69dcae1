#include "core/text/display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/quoted.h"

namespace novat {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

// Every kind of outside text against the characters a terminal acts on, ill-formed
// bytes and the backslash: no kind lets a control through, each keeps its own spelling.
TEST(Display, EveryKindEscapesEveryControlInItsOwnSpelling) {
  struct Case {
    std::string in;
    std::string path;  // display::path() and display::value()
    std::string exact;
    std::string peer;
    std::string list;  // one item
    std::string quoted;
  };
  const std::string r = kR;
  const Case cases[] = {
      {"out/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\xC2\xA0" + r, "out/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\xC2\xA0" + r,
       "out/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\xC2\xA0" + r, "out/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\xC2\xA0" + r,
       "[\"out/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\xC2\xA0" + r + "\"]",
       "\"out/\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\xC2\xA0" + r + "\""},
      // C0: escape, bell, tab, line feed, carriage return, NUL
      {"a\x1b[31m\a", "a\\u001b[31m\\u0007", "a\\u001b[31m\\u0007", "a\\u001b[31m\\u0007", "[\"a\\u{1b}[31m\\u{7}\"]",
       "\"a\\u001b[31m\\u0007\""},
      {std::string("t\tn\nr\r\0", 7), "t\\u0009n\\u000ar\\u000d\\u0000", "t\\u0009n\\u000ar\\u000d\\u0000",
       "t\\u0009n\n  | r\\u000d\\u0000", "[\"t\\tn\\nr\\r\\0\"]", "\"t\\tn\\nr\\r\\u0000\""},
      // DEL
      {"d\x7f", "d\\u007f", "d\\u007f", "d\\u007f", "[\"d\\u{7f}\"]", "\"d\\u007f\""},
      // C1: CSI and NEXT LINE
      {"\xC2\x9B" "2J\xC2\x85", "\\u009b2J\\u0085", "\\u009b2J\\u0085", "\\u009b2J\\u0085", "[\"\\u{9b}2J\\u{85}\"]",
       "\"\\u009b2J\\u0085\""},
      // bidirectional controls: RLO, RLI, RLM
      {"a\xE2\x80\xAE" "b\xE2\x81\xA7" "c\xE2\x80\x8F", "a\\u202eb\\u2067c\\u200f", "a\\u202eb\\u2067c\\u200f",
       "a\\u202eb\\u2067c\\u200f", "[\"a\\u{202e}b\\u{2067}c\\u{200f}\"]", "\"a\\u202eb\\u2067c\\u200f\""},
      // ill-formed: a stray byte, a truncated sequence, an encoded surrogate, a lone C1 byte
      {"b\xFF\xE2\x82x\xED\xA0\x80\x9B", "b" + r + r + "x" + r + r + r + r, "b\\xff\\xe2\\x82x\\xed\\xa0\\x80\\x9b",
       "b" + r + r + "x" + r + r + r + r, "[\"b" + r + r + "x" + r + r + r + r + "\"]",
       "\"b" + r + r + "x" + r + r + r + r + "\""},
      // backslash and quotation mark
      {"a\\xff\"", "a\\xff\"", "a\\\\xff\"", "a\\xff\"", "[\"a\\\\xff\\\"\"]", "\"a\\\\xff\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(display::path(c.in), c.path);
    EXPECT_EQ(display::value(c.in), c.path);
    EXPECT_EQ(display::exact_name(c.in), c.exact);
    EXPECT_EQ(display::peer_lines(c.in), c.peer);
    EXPECT_EQ(display::list(std::vector<std::string>{c.in}), c.list);
    EXPECT_EQ(json::quoted(c.in), c.quoted);
  }
}

// A peer's text can never start a line of the tool's own: every line after
// the first carries the mark, however the lines end.
TEST(Display, EveryLineOfAPeerTextIsMarked) {
  EXPECT_EQ(display::peer_lines(""), "");
  EXPECT_EQ(display::peer_lines("one"), "one");
  EXPECT_EQ(display::peer_lines("<html>\n<b>oops</b>\n"), "<html>\n  | <b>oops</b>\n  | ");
  EXPECT_EQ(display::peer_lines("x\n    fake: OK: registered\r\n\n"),
            "x\n  |     fake: OK: registered\\u000d\n  | \n  | ");
}

// Two different byte strings never show alike as exact names, and no control
// or ill-formed byte is left in the result.
TEST(Display, ExactNamesOfDifferentBytesNeverLookAlike) {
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
  for (const Case& c : cases) EXPECT_EQ(display::exact_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace novat
