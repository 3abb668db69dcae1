#include "core/file_tree/hash_meter.h"

#include <atomic>

namespace novat {
namespace {

std::atomic<std::uint64_t> g_bytes{0};
std::atomic<std::uint64_t> g_files{0};
std::atomic<void (*)()> g_done_listener{nullptr};

}  // namespace

void progress_add_bytes(std::uint64_t bytes) { g_bytes.fetch_add(bytes, std::memory_order_relaxed); }

void progress_add_file() { g_files.fetch_add(1, std::memory_order_relaxed); }

void progress_done() {
  if (void (*listener)() = g_done_listener.load(); listener != nullptr) listener();
}

HashCounts hash_counts() {
  return {g_files.load(std::memory_order_relaxed), g_bytes.load(std::memory_order_relaxed)};
}

void reset_hash_counts() {
  g_bytes.store(0, std::memory_order_relaxed);
  g_files.store(0, std::memory_order_relaxed);
}

void set_hashing_done_listener(void (*listener)()) { g_done_listener.store(listener); }

}  // namespace novat
