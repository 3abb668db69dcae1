#include "core/io/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace novat::io {
namespace {

TEST(WriteAll, ClosedPipeIsBrokenPipe) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  Status s = write_all(fds[1], "manifest");
  ::close(fds[1]);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Broken pipe (os error 32)");
  EXPECT_EQ(s.error().cause(), nullptr);
}

}  // namespace
}  // namespace novat::io
