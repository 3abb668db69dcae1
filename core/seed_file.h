// Reading a seed file: the raw bytes of "ed25519.seed" or "mldsa65.secret"
// (or any file named by --ed25519-seed / --mldsa-secret), read whole into
// memory that wipes itself.
#pragma once

#include <string>

#include "core/crypto/secret.h"
#include "core/error.h"

namespace novat {

// Reads the whole file at `path`, whatever its length; the length is checked
// only when a key is derived from the bytes. On failure the error is
// "read key at <path>" (the path as given, ill-formed UTF-8 shown as U+FFFD) with the operating system's error
// as its cause. Every intermediate buffer is wiped; the returned bytes are
// wiped when the SecretBytes is destroyed.
[[nodiscard]] Result<SecretBytes> read_seed_file(const std::string& path);

}  // namespace novat
