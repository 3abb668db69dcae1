/*
 * Checks jaro_winkler against reference pairs and the equal, disjoint and empty cases to within
 * 1e-4, and checks that closest_match suggests near-miss names but nothing for an unrelated word.
 */
#include "tool/cli/similarity.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace novat::cli {
namespace {

// Published Jaro-Winkler values (Winkler's examples, prefix scale 0.1).
TEST(JaroWinkler, MatchesKnownValues) {
  struct Case {
    std::string_view a, b;
    double expected;
  };
  const Case cases[] = {
      {"MARTHA", "MARHTA", 0.9611}, {"DWAYNE", "DUANE", 0.84},  {"DIXON", "DICKSONX", 0.8133},
      {"same", "same", 1.0},        {"abc", "xyz", 0.0},        {"", "", 1.0},
      {"a", "", 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(jaro_winkler(c.a, c.b), c.expected, 1e-4) << c.a << " / " << c.b;
  }
}

TEST(JaroWinkler, SuggestsOnlyNearMisses) {
  const std::array<std::string_view, 4> names{"build-id", "binary", "binary-hash", "tree"};
  EXPECT_EQ(closest_match("buildid", names), "build-id");
  EXPECT_EQ(closest_match("binary-hsh", names), "binary-hash");
  EXPECT_EQ(closest_match("tre", names), "tree");
  // closest_match returns nullopt here, so output scores below kSuggestionThreshold against each
  // of the four names.
  EXPECT_EQ(closest_match("output", names), std::nullopt);
}

}  // namespace
}  // namespace novat::cli
