/*
 * Checks format_error_report() on chains of one to twelve messages, built outermost first by
 * chain_of().
 */
#include "tool/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace novat {
namespace {

// Builds an error whose chain is `messages`, outermost first.
Error chain_of(const std::vector<std::string>& messages) {
  Error error(messages.back());
  // Starting from the innermost message, each earlier one is wrapped around the error so far;
  // messages must not be empty, since back() and rbegin() + 1 need one entry.
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) error = wrap(*it, std::move(error));
  return error;
}

TEST(ErrorReport, FormatsTheCauseChain) {
  struct Case {
    std::vector<std::string> chain;
    std::string report;
  };
  // Rows cover no cause, one cause (unnumbered, four-space indent), two causes (numbered), a
  // multi-line cause indented by four or by seven, and eleven causes, where index 10 still fits
  // the five-wide field and its colon lines up with the others.
  const std::vector<Case> cases{
      {{"Ed25519 self-test signature did not verify"}, "Error: Ed25519 self-test signature did not verify\n"},
      {{"read key at ./keys/ed25519.seed", "No such file or directory (os error 2)"},
       "Error: read key at ./keys/ed25519.seed\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {{"register subcommand", "read per-target manifest ./x86/manifest.json", "No such file or directory (os error 2)"},
       "Error: register subcommand\n\nCaused by:\n    0: read per-target manifest ./x86/manifest.json\n"
       "    1: No such file or directory (os error 2)\n"},
      {{"register subcommand", "x POST failed: HTTP 500\nbody: <html>"},
       "Error: register subcommand\n\nCaused by:\n    x POST failed: HTTP 500\n    body: <html>\n"},
      {{"register subcommand", "x POST failed: HTTP 500\nbody: <html>", "last"},
       "Error: register subcommand\n\nCaused by:\n    0: x POST failed: HTTP 500\n       body: <html>\n    1: last\n"},
      {{"top", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
       "Error: top\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n    5: c5\n    6: c6\n"
       "    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_error_report(chain_of(c.chain)), c.report);
  }
}

}  // namespace
}  // namespace novat
