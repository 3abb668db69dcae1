// Edits of a text a test has just produced (a signed manifest, a contribution),
// to show how a checker reacts to one changed piece.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace novat::testing {

// `text` with its first `from` replaced by `to`; a test failure when `text`
// holds no `from` (the edit would otherwise silently test nothing).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace novat::testing
