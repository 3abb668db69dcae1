// Reading a seed file: the raw bytes of "ed25519.seed" or "mldsa65.secret"
// (or any file named by --ed25519-seed / --mldsa-secret), read into memory
// that wipes itself, with what a message about the file needs to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/secret.h"
#include "core/error.h"

namespace novat {

// Both seeds are 32 bytes long; reading stops one byte after that, so a file
// that is too long (or never ends, such as /dev/zero) is told apart from a
// seed without being read whole.
inline constexpr std::size_t kSeedFileReadLimit = 33;

// A seed file as read.
struct SeedFile {
  SecretBytes bytes;  // the first kSeedFileReadLimit bytes at most
  // The size a regular file states (fstat); nullopt for a pipe or a device.
  std::optional<std::uint64_t> regular_size;
  unsigned mode = 0;  // permission bits

  // The file's length as a message states it: its byte count when it is
  // known ("0", "31", "1952"), or "more than 32" for a pipe or a device that
  // gave more.
  [[nodiscard]] std::string length_text() const;
};

// Reads the file at `path` up to kSeedFileReadLimit bytes; the length is
// checked only when a key is derived from the bytes. On failure the error is
// "read key at <path>" (the path as given, ill-formed UTF-8 shown as U+FFFD)
// with the operating system's error as its cause. The read buffer is wiped;
// the returned bytes are wiped when the SeedFile is destroyed.
[[nodiscard]] Result<SeedFile> read_seed_file(const std::string& path);

}  // namespace novat
