#include <gtest/gtest.h>

#include "tests/process.h"

namespace novat::testing {
namespace {

TEST(BinarySmoke, StartsAndExits) {
  RunResult r = run_tool({"--version"});
  EXPECT_EQ(r.signal, 0);
}

TEST(BinarySmoke, LibcurlIsNotAmongTheLibrariesLoadedAtStart) {
  // Only a registry request needs libcurl, and loaded at start it and the
  // libraries it pulls in cost every run several megabytes. The dynamic
  // loader lists what it loads instead of running the program.
  RunOptions options;
  options.env["LD_TRACE_LOADED_OBJECTS"] = "1";
  RunResult r = run_tool({"--version"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libcurl"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace novat::testing
