// Reading a seed file: the raw bytes of "ed25519.seed" or "mldsa65.secret"
// (or any file named by --ed25519-seed / --mldsa-secret), read into memory
// that wipes itself.
#pragma once

#include <cstddef>
#include <string>

#include "core/crypto/secret.h"
#include "core/error.h"

namespace novat {

// Both seeds are 32 bytes long; reading stops one byte after that, so a file
// that is too long (or never ends, such as /dev/zero) is told apart from a
// seed without being read whole.
inline constexpr std::size_t kSeedFileReadLimit = 33;

// Reads the file at `path` up to kSeedFileReadLimit bytes; the length is
// checked only when a key is derived from the bytes, so a longer file is
// reported there as 33 bytes long. On failure the error is "read key at
// <path>" (the path as given, ill-formed UTF-8 shown as U+FFFD) with the
// operating system's error as its cause. The read buffer is wiped; the
// returned bytes are wiped when the SecretBytes is destroyed.
[[nodiscard]] Result<SecretBytes> read_seed_file(const std::string& path);

}  // namespace novat
