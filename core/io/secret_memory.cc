#include "core/io/secret_memory.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace novat::io {
namespace {

std::size_t page_rounded(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (size == 0) size = 1;
  if (size > SIZE_MAX - page) throw std::bad_alloc();
  return (size + page - 1) / page * page;
}

}  // namespace

Status make_process_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(os_error(errno));
  return {};
}

void* allocate_dump_excluded(std::size_t size) {
  const std::size_t length = page_rounded(size);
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
  if (memory != nullptr) ::munmap(memory, page_rounded(size));
}

}  // namespace novat::io
