// Test hook of the helper threads, kept out of helper_threads.h: a limit on
// how many threads may start, so that a test can show what happens when the
// system refuses them.
#pragma once

#include <cstddef>

namespace novat {

// While an object of this type lives, only `allowed` more threads can be
// started through try_start_thread() and start_threads(); further starts are
// refused as the system would refuse them. Not nested, not thread-safe to
// construct.
class ThreadStartLimitForTesting {
 public:
  explicit ThreadStartLimitForTesting(std::size_t allowed);
  ~ThreadStartLimitForTesting();
  ThreadStartLimitForTesting(const ThreadStartLimitForTesting&) = delete;
  ThreadStartLimitForTesting& operator=(const ThreadStartLimitForTesting&) = delete;
};

}  // namespace novat
