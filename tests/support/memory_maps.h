// What /proc/self/smaps says about this process's own memory, for tests of
// secret storage.
#pragma once

#include <string>

namespace novat::testing {

// The VmFlags line of the mapping that holds `address`; "" when none does.
std::string vm_flags_of(const void* address);

// Whether the mapping that holds `address` is left out of core dumps ("dd").
bool left_out_of_core_dumps(const void* address);

// Whether pages marked with madvise(MADV_DONTDUMP) show as such here. Not
// under qemu-user (the arm64 tests), which accepts the advice and ignores it;
// tests of dump exclusion skip there.
bool dump_exclusion_observable();
inline constexpr const char* kNoDumpExclusion =
    "pages cannot be left out of core dumps here (qemu-user ignores MADV_DONTDUMP)";

}  // namespace novat::testing
