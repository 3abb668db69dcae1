// Helper threads for hashing, started so that a refusal by the system (a
// process or cgroup limit on threads) means fewer helpers instead of an
// abort: the work they would have done is then done on the calling thread,
// with the same result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace novat {

// Starts one thread running `body`, or returns nullopt when the system refuses
// to create it (std::thread reports that as std::system_error). `body` is not
// run when no thread was started.
[[nodiscard]] std::optional<std::jthread> try_start_thread(std::function<void()> body);

// Starts up to `count` threads, each running `body`; stops at the first
// refusal and returns the threads started (possibly none).
[[nodiscard]] std::vector<std::jthread> start_threads(std::size_t count, const std::function<void()>& body);

}  // namespace novat
