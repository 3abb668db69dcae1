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

// The most this program reads from one input file that it reads whole (extras,
// function manifests, extra-hash maps, manifests, contributions, key
// documents): 1 GiB, a few times the largest function manifest a real build
// writes, and far below what would exhaust a build machine's memory.
inline constexpr std::uint64_t kMaxInputFileBytes = std::uint64_t{1} << 30;

// All of `fd`, when it holds at most `limit` bytes. A regular file's size is
// checked before anything is read; a pipe or a device is read until it ends or
// until `limit` is passed. Failure: the operating system's error alone, or
// "file is larger than <limit>, the most read from one input file".
[[nodiscard]] Result<std::string> read_whole_bounded(int fd, std::uint64_t limit = kMaxInputFileBytes);

// One read(2) from `fd` into `into`, retried when interrupted: the number of
// bytes read, 0 at the end of the input. Failure: the operating system's
// error alone.
[[nodiscard]] Result<std::size_t> read_some(int fd, std::span<std::uint8_t> into);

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
