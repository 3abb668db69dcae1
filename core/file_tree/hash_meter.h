// How far the hashing of this run has got: the counters every file hasher
// (sign --tree, verify --tree, and the executable of sign --binary and verify
// --binary) adds to as it reads. Adding costs one relaxed atomic addition per
// chunk; the meter draws nothing itself. Whoever shows the counts (a live line
// on a terminal) reads them and is told when the hashing is done.
#pragma once

#include <cstdint>
#include <optional>

namespace novat {

// The hashers' side, callable from any thread: the one file being hashed
// holds `bytes` in all (known for a regular file only); `bytes` more were
// read; one more file was hashed; all hashing of this run is done.
void progress_expect_bytes(std::uint64_t bytes);
void progress_add_bytes(std::uint64_t bytes);
void progress_add_file();
void progress_done();

struct HashCounts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> expected_bytes;  // as announced by progress_expect_bytes()
};

// The counts so far, and setting them back to zero (and the expected size
// back to unknown).
[[nodiscard]] HashCounts hash_counts();
void reset_hash_counts();

// Called by progress_done() (on the hashing thread) while set; nullptr to
// stop. Set and cleared by the one display that shows the counts.
void set_hashing_done_listener(void (*listener)());

}  // namespace novat
