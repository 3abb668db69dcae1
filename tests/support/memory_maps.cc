#include "tests/support/memory_maps.h"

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

}  // namespace novat::testing
