// Test hook of the tree hasher, kept out of file_tree.h: a call made between
// the walk and the hashing, so that a test can change the tree in between.
#pragma once

#include <functional>

namespace novat {

// While an object of this type lives, hash_file_tree calls `hook` once the
// walk has found every file, before waiting for the hashing. With no helper
// thread (ThreadStartLimitForTesting) and fewer than 256 files, no file has
// been opened by then. Not nested, not thread-safe to construct.
class AfterWalkHookForTesting {
 public:
  explicit AfterWalkHookForTesting(std::function<void()> hook);
  ~AfterWalkHookForTesting();
  AfterWalkHookForTesting(const AfterWalkHookForTesting&) = delete;
  AfterWalkHookForTesting& operator=(const AfterWalkHookForTesting&) = delete;
};

}  // namespace novat
