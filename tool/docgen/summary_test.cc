/*
 * Checks first_sentence() on help texts from the command table and on edge cases.
 */
#include "tool/docgen/summary.h"

#include <gtest/gtest.h>

#include <string_view>

namespace novat::docgen {
namespace {

TEST(FirstSentence, EndsAtAFullStopOutsideParentheses) {
  struct Case {
    std::string_view help;
    std::string_view sentence;
  };
  // A ")" with no open parenthesis leaves the depth at zero, so the ". " after it still ends the
  // sentence; without any ". " the whole text is kept, less one final ".".
  const Case cases[] = {
      {"Sign a build manifest. Reads/computes binary hash", "Sign a build manifest"},
      {"Directory to write keys into. Created if missing", "Directory to write keys into"},
      {"The pipeline node's federation `key_id` (e.g. `novat-warden-build-pipeline`) these pubkeys belong to",
       "The pipeline node's federation `key_id` (e.g. `novat-warden-build-pipeline`) these pubkeys belong to"},
      {"Binary version string (e.g., \"2.7.10\"). Must match", "Binary version string (e.g., \"2.7.10\")"},
      {"Ends with a stop.", "Ends with a stop"},
      {"Unbalanced ) paren. Rest", "Unbalanced ) paren"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(first_sentence(c.help), c.sentence) << c.help;
}

}  // namespace
}  // namespace novat::docgen
