// Reads that stop at a limit, so that a file far larger than expected (or one
// that never ends, such as /dev/zero) costs no more memory than the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace novat::io {

// Reads from `fd` into `into` until it is full or the input ends, resuming
// after partial and interrupted reads. Returns the number of bytes read; fewer
// than into.size() means the input ended there. Failure: the operating
// system's error alone.
[[nodiscard]] Result<std::size_t> read_up_to(int fd, std::span<std::uint8_t> into);

// The content of the regular file at `path`, read only when it holds at most
// `limit` bytes. The last path component is not followed when it is a
// symbolic link, and nothing is read from a file that is not regular (a FIFO
// is not waited on). Returns nullopt when nothing is at `path`, or when what
// is there is not a regular file or is longer than `limit`. Failure: the
// operating system's error alone.
[[nodiscard]] Result<std::optional<std::string>> read_regular_file_if_small(const std::string& path,
                                                                            std::size_t limit);

}  // namespace novat::io
