#include "core/helper_threads.h"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/helper_threads_test_helper.h"

namespace novat {
namespace {

// Threads that may still be started while a test limit is set; negative when
// no limit is set.
std::atomic<long long> g_starts_left{-1};

// Refuses the start the way std::thread does when the system has no thread
// left for the process, when a test limit says so.
void check_test_limit() {
  long long left = g_starts_left.load();
  while (left >= 0) {
    if (left == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
    if (g_starts_left.compare_exchange_weak(left, left - 1)) return;
  }
}

}  // namespace

std::optional<std::jthread> try_start_thread(std::function<void()> body) {
  try {
    check_test_limit();
    return std::jthread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

std::vector<std::jthread> start_threads(std::size_t count, const std::function<void()>& body) {
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<std::jthread> thread = try_start_thread(body);
    if (!thread) break;
    threads.push_back(std::move(*thread));
  }
  return threads;
}

ThreadStartLimitForTesting::ThreadStartLimitForTesting(std::size_t allowed) {
  g_starts_left.store(static_cast<long long>(allowed));
}

ThreadStartLimitForTesting::~ThreadStartLimitForTesting() { g_starts_left.store(-1); }

}  // namespace novat
