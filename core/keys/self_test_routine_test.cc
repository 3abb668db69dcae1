#include "core/keys/self_test_routine.h"

#include <gtest/gtest.h>

namespace novat {
namespace {

TEST(SelfTest, PassesTwiceInARow) {
  Status first = run_self_test();
  EXPECT_TRUE(first) << first.error().message();
  Status second = run_self_test();
  EXPECT_TRUE(second) << second.error().message();
}

TEST(SelfTest, MessageIsThe26ByteText) {
  EXPECT_EQ(kSelfTestMessage, "novat-build-tool self-test");
  EXPECT_EQ(kSelfTestMessage.size(), 26u);
}

}  // namespace
}  // namespace novat
