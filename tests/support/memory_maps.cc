#include "tests/support/memory_maps.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace novat::testing {

std::string vm_flags_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool left_out_of_core_dumps(const void* address) {
  return (vm_flags_of(address) + " ").find(" dd ") != std::string::npos;
}

bool dump_exclusion_observable() {
  static const bool observable = [] {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool seen = ::madvise(probe, page, MADV_DONTDUMP) == 0 && left_out_of_core_dumps(probe);
    ::munmap(probe, page);
    return seen;
  }();
  return observable;
}

}  // namespace novat::testing
