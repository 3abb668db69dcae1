#include "core/io/secret_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace novat::io {
namespace {

std::size_t page_rounded(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (size == 0) size = 1;
  if (size > SIZE_MAX - page) throw std::bad_alloc();
  return (size + page - 1) / page * page;
}

// Mappings given back, kept for the next allocation of the same length:
// setting up a mapping with its advice and tearing it down again costs far
// more than the work on the secret it holds (one key generation makes several).
// Their last holder wiped them; they are zeroed again when handed out.
class KeptMappings {
 public:
  void* take(std::size_t length) {
    const std::lock_guard lock(mutex_);
    for (Mapping& m : kept_) {
      if (m.memory != nullptr && m.length == length) return std::exchange(m.memory, nullptr);
    }
    return nullptr;
  }
  bool keep(void* memory, std::size_t length) {
    const std::lock_guard lock(mutex_);
    for (Mapping& m : kept_) {
      if (m.memory == nullptr) {
        m = {memory, length};
        return true;
      }
    }
    return false;
  }

 private:
  struct Mapping {
    void* memory = nullptr;
    std::size_t length = 0;
  };
  std::mutex mutex_;
  std::array<Mapping, 16> kept_{};
};

KeptMappings& kept_mappings() {
  static KeptMappings kept;
  return kept;
}

}  // namespace

Status make_process_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(os_error(errno));
  return {};
}

void* allocate_dump_excluded(std::size_t size) {
  const std::size_t length = page_rounded(size);
  if (void* reused = kept_mappings().take(length)) return std::memset(reused, 0, length);
  void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Best effort: a kernel without these advices still gives usable memory,
  // and the non-dumpable process writes no core file at all.
  (void)::madvise(memory, length, MADV_DONTDUMP);
#ifdef MADV_WIPEONFORK
  (void)::madvise(memory, length, MADV_WIPEONFORK);
#endif
  return memory;
}

void free_dump_excluded(void* memory, std::size_t size) noexcept {
  if (memory == nullptr) return;
  const std::size_t length = page_rounded(size);
  if (!kept_mappings().keep(memory, length)) ::munmap(memory, length);
}

}  // namespace novat::io
