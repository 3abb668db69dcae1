// For tests: a ProgressLine drawn by hand at chosen moments instead of by its
// drawing thread, so that what a terminal receives does not depend on how
// fast the machine runs.
#pragma once

#include <chrono>
#include <functional>

namespace novat {

// While an object of this type lives, a ProgressLine starts no drawing
// thread; frames are drawn only by tick(). `at_done`, when set, runs on the
// hashing thread when the hashing reports that it is done, just before the
// line is stopped and erased (the counts are then final). Not nested, not
// thread-safe to construct.
class ManualProgressTicks {
 public:
  explicit ManualProgressTicks(std::function<void()> at_done = {});
  ~ManualProgressTicks();
  ManualProgressTicks(const ManualProgressTicks&) = delete;
  ManualProgressTicks& operator=(const ManualProgressTicks&) = delete;

  // Does what the drawing thread does when it wakes `elapsed` after the
  // ProgressLine started: draws a frame of the counts so far if one is due,
  // with `elapsed` as the time the work has taken.
  void tick(std::chrono::milliseconds elapsed) const;
};

}  // namespace novat
