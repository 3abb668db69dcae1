#include <gtest/gtest.h>

#include "tests/process.h"

namespace novat::testing {
namespace {

TEST(BinarySmoke, StartsAndExits) {
  RunResult r = run_tool({"--version"});
  EXPECT_EQ(r.signal, 0);
}

}  // namespace
}  // namespace novat::testing
