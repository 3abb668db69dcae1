// The one way files are hashed: SHA-256 of a file's content read as a stream
// in bounded chunks, so memory use does not grow with the file. Every read is
// added to the hash meter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/crypto/sha2.h"
#include "core/error.h"

namespace novat {

// The size of the chunks sha256_file() reads a file in.
inline constexpr std::size_t kFileHashChunkBytes = 256 * 1024;

// SHA-256 of what remains to be read from the open descriptor `fd`, read
// through `buffer` and absorbed by `hash` (which is left fresh either way).
// Failure: the operating system's error alone, for the first failed read.
//
// `size_hint`, the file's size as seen when it was opened, saves the last
// read(2) of a small file: a short read that brings the bytes read to exactly
// that size ends the file. A file that grew meanwhile is read on to its end.
[[nodiscard]] Result<Sha256Digest> sha256_descriptor(int fd, Sha256& hash, std::span<std::uint8_t> buffer,
                                                     std::optional<std::uint64_t> size_hint = std::nullopt);

// SHA-256 of the whole file at `path` (links followed). A helper thread reads
// a few chunks ahead of the hashing, so the copy out of the page cache
// overlaps the hashing; when no thread can be started the same reads are made
// on the calling thread. The size of a regular file is announced to the hash
// meter before reading. Failure: the operating system's error alone (opening,
// or the first failed read).
[[nodiscard]] Result<Sha256Digest> sha256_file(const std::string& path);

// The hash source of executable mode: "sha256:" and the hex SHA-256 of the
// file at `path`, counted as one file on the hash meter, whose hashing is then
// done. Failure: "read binary at {path}" over the OS error, the path shown as
// text.
[[nodiscard]] Result<std::string> hash_binary_file(const std::string& path);

}  // namespace novat
