// What the operating system offers to keep secrets (seeds, expanded keys, a
// registry token) out of reach while a command holds them: a process that
// leaves no core dump and that other processes of the same user cannot
// inspect, and pages that a core dump leaves out.
#pragma once

#include <cstddef>

#include "core/error.h"

namespace novat::io {

// Marks the process non-dumpable (prctl PR_SET_DUMPABLE 0): no core file is
// written when it crashes, and other processes of the same user can no
// longer read its memory through ptrace or /proc/<pid>/mem. Stays so until
// the process ends. Failure: the operating system's error alone.
[[nodiscard]] Status make_process_undumpable();

// `size` bytes (at least one) in pages of their own that core dumps leave
// out (MADV_DONTDUMP) and that a forked child sees zeroed (MADV_WIPEONFORK),
// all zero. Throws std::bad_alloc when no memory is left. Each allocation
// takes whole pages: meant for a few long-lived secrets.
[[nodiscard]] void* allocate_dump_excluded(std::size_t size);

// Returns memory from allocate_dump_excluded(); `size` as allocated. The
// caller wipes it first. A few mappings are kept for reuse by later
// allocations of the same size, which get them zeroed.
void free_dump_excluded(void* memory, std::size_t size) noexcept;

}  // namespace novat::io
