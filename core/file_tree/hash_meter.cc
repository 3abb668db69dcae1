/*
 * Keeps this run's hashing progress in process-wide atomics that hashers on any thread add to and
 * a display reads. Every access is relaxed, so one snapshot's file and byte counts may come from
 * slightly different moments.
 */
#include "core/file_tree/hash_meter.h"

#include <atomic>
#include <limits>

namespace novat {
namespace {

// Marks "no size announced". reset_hash_counts restores it, and hash_counts turns it into nullopt.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_files{0};
std::atomic<std::uint64_t> g_expected_bytes{kUnknown};
std::atomic<void (*)()> g_done_listener{nullptr};

}  // namespace

void progress_expect_bytes(std::uint64_t bytes) { g_expected_bytes.store(bytes, std::memory_order_relaxed); }

void progress_add_bytes(std::uint64_t bytes) { g_bytes.fetch_add(bytes, std::memory_order_relaxed); }

void progress_add_file() { g_files.fetch_add(1, std::memory_order_relaxed); }

void progress_done() {
  // Loads the listener once, so clearing it concurrently cannot turn this into a call through
  // null.
  if (void (*listener)() = g_done_listener.load(); listener != nullptr) listener();
}

HashCounts hash_counts() {
  HashCounts counts{g_files.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed), std::nullopt};
  if (const std::uint64_t expected = g_expected_bytes.load(std::memory_order_relaxed); expected != kUnknown) {
    counts.expected_bytes = expected;
  }
  return counts;
}

void reset_hash_counts() {
  g_bytes.store(0, std::memory_order_relaxed);
  g_files.store(0, std::memory_order_relaxed);
  g_expected_bytes.store(kUnknown, std::memory_order_relaxed);
}

void set_hashing_done_listener(void (*listener)()) { g_done_listener.store(listener); }

}  // namespace novat
