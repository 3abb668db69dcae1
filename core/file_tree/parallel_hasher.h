// Hashing the files a tree walk finds, on all cores, while the walk is still
// finding them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/crypto/sha2.h"
#include "core/error.h"
#include "core/file_tree/tree_walk.h"

namespace novat {

// The walk adds each file it reaches as a job, with the place its digest goes
// to; helper threads take jobs in the order they were added, and the calling
// thread joins them once the walk is done (and takes one itself whenever too
// many are waiting, each holding its directory's descriptor). Every job is
// hashed (a failure does not stop the others), so which failure is reported
// is decided afterwards by the caller.
//
// A file is opened relative to its directory without following a link, and
// must be a regular file once open; otherwise its outcome is "no longer a
// regular file (replaced during the walk)". A failure to open or read it is
// the operating system's error alone. Each file hashed adds to the hash meter.
class ParallelHasher {
 public:
  // Starts up to `helper_threads` helpers; fewer (down to none) when the
  // system refuses threads, in which case the calling thread does the rest.
  explicit ParallelHasher(std::size_t helper_threads);
  // Abandons jobs not yet started and waits for the helpers.
  ~ParallelHasher();
  ParallelHasher(const ParallelHasher&) = delete;
  ParallelHasher& operator=(const ParallelHasher&) = delete;

  // Queues the file `name` in `dir`, whose digest is written to `*digest`
  // (which must stay in place until finish() returns).
  void add(SharedDir dir, std::string_view name, Sha256Digest* digest);

  // No more jobs: hashes along with the helpers until every job is done.
  void finish();

  // After finish(): why the job with `digest` failed, or nullptr when it was
  // hashed.
  const Error* failure(const Sha256Digest* digest) const;
  bool any_failed() const { return !failures_.empty(); }

 private:
  struct Job {
    SharedDir dir;
    std::string name;
    Sha256Digest* digest;
  };

  void run(Job& job, Sha256& hash, std::vector<std::uint8_t>& buffer);
  // The next job, or nullopt once the queue is closed and drained (or stopped).
  std::optional<Job> take();
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  std::unordered_map<const Sha256Digest*, Error> failures_;  // under mu_ until finish()
  bool closed_ = false;
  bool stopped_ = false;
  std::exception_ptr thrown_;
  Sha256 own_hash_;  // the calling thread's
  std::vector<std::uint8_t> own_buffer_;
  std::vector<std::jthread> threads_;  // last: joined before the rest is destroyed
};

}  // namespace novat
