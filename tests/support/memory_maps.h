// What /proc/self/smaps says about this process's own memory, for tests of
// secret storage.
#pragma once

#include <string>

namespace novat::testing {

// The VmFlags line of the mapping that holds `address`; "" when none does.
std::string vm_flags_of(const void* address);

// Whether the mapping that holds `address` is left out of core dumps ("dd").
bool left_out_of_core_dumps(const void* address);

}  // namespace novat::testing
