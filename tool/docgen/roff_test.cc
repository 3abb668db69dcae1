/*
 * Checks roff_escape(), roff_markdown() and the font helpers against tables of input and expected
 * roff, one EXPECT_EQ per row with the input attached to any failure.
 */
#include "tool/docgen/roff.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::docgen {
namespace {

TEST(RoffEscape, PrintsEveryTextAsWritten) {
  struct Case {
    std::string text;
    std::string roff;
  };
  // The last three rows follow UTF-8's byte rules: \xc0 can never start a sequence, so \xc0\xaf is
  // two subparts; after \xed the next byte must be 80 to 9F, so \xa0 breaks it and each of the
  // three bytes is replaced.
  const Case cases[] = {
      {"plain words", "plain words"},
      {"--tree-include", "\\-\\-tree\\-include"},
      {R"(C:\path)", R"(C:\epath)"},
      {".hidden at the start", "\\&.hidden at the start"},
      {"one\n.two", "one\n\\&.two"},
      {"mid.dle", "mid.dle"},
      {"'quoted'", "\\&\\(aqquoted\\(aq"},
      {"say \"x\"", "say \\(dqx\\(dq"},
      {"`key_id`", "\\(gakey_id\\(ga"},
      {"a^b ~/novat", "a\\(hab \\(ti/novat"},
      {"path→sha256", "path\\[u2192]sha256"},
      {"seed ξ — 𝔽", "seed \\[u03BE] \\[u2014] \\[u1D53D]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
      {"cut \xe2\x82", "cut \\[uFFFD]"},  // one subpart, one replacement
      {"overlong \xc0\xaf", "overlong \\[uFFFD]\\[uFFFD]"},
      {"surrogate \xed\xa0\x80", "surrogate \\[uFFFD]\\[uFFFD]\\[uFFFD]"},
  };
  for (const Case& c : cases) EXPECT_EQ(roff_escape(c.text), c.roff) << c.text;
}

TEST(RoffMarkdown, SetsStrongAndCodeSpansInBoldWithoutTheirMarkers) {
  struct Case {
    std::string text;
    std::string roff;
  };
  // "2 ** 3" passes unchanged because "*" is not escaped; "``" and "****" are empty spans, so
  // their markers stay as text.
  const Case cases[] = {
      {"the **pipeline node**'s key", R"(the \fBpipeline node\fR\(aqs key)"},
      {"the human `key_id` attests", R"(the human \fBkey_id\fR attests)"},
      {"`a` and **b**", R"(\fBa\fR and \fBb\fR)"},
      {"`--target a:b`", R"(\fB\-\-target a:b\fR)"},
      // Inside code, "**" is text; a marker without a partner is text.
      {"`x**y`", R"(\fBx**y\fR)"},
      {"2 ** 3", "2 ** 3"},
      {"it`s", R"(it\(gas)"},
      {"empty `` and ****", R"(empty \(ga\(ga and ****)"},
      {"`<https://x>`. Falls", R"(\fB<https://x>\fR. Falls)"},
  };
  for (const Case& c : cases) EXPECT_EQ(roff_markdown(c.text), c.roff) << c.text;
}

TEST(RoffEscape, FontChangesWrapTheEscapedText) {
  EXPECT_EQ(roff_bold("--key-id"), "\\fB\\-\\-key\\-id\\fR");
  EXPECT_EQ(roff_italic("NAME:PATH"), "\\fINAME:PATH\\fR");
}

}  // namespace
}  // namespace novat::docgen
