#include "core/io/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::io {
namespace {

TEST(Paths, JoinAddsOneSeparatorAndAnAbsoluteNameWins) {
  struct Case {
    std::string base, name, joined;
  };
  const Case cases[] = {
      {"a", "b", "a/b"},     {"a/", "b", "a/b"},     {"/", "b", "/b"},   {"", "b", "b"},
      {"a", "/etc/x", "/etc/x"}, {"a", "", "a/"},    {"a//", "b", "a//b"}, {".", "b", "./b"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.base, c.name), c.joined) << c.base << " + " << c.name;
}

TEST(Paths, SplitCutsAtTheLastSeparator) {
  struct Case {
    std::string path, dir, name, directory;
  };
  const Case cases[] = {
      {"a/b/c", "a/b", "c", "a/b"}, {"c", "", "c", "."},   {"/c", "/", "c", "/"},
      {"a/", "a", "", "a"},         {"", "", "", "."},     {"//c", "/", "c", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(directory_of(c.path), c.directory);
  }
}

}  // namespace
}  // namespace novat::io
