// Fresh secret bytes from the operating system's cryptographically secure
// random source.
//
// On Linux this is the getrandom(2) system call, called until every requested
// byte has arrived (it may return fewer bytes than asked or be interrupted by a
// signal). Where the kernel lacks getrandom, the bytes come from /dev/urandom,
// read only after /dev/random has once become readable, which shows that the
// kernel's pool has been seeded.
#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/secret.h"
#include "core/error.h"

namespace novat {

inline constexpr std::size_t kSeedBytes = 32;

// Fills all of `out` with random bytes. On failure the error carries the
// source and the operating system's error, for example
// "getrandom: <description> (os error <n>)"; `out` is then wiped.
[[nodiscard]] Status fill_random(std::span<std::uint8_t> out);

// A fresh 32-byte seed, owned by a buffer that wipes itself.
[[nodiscard]] Result<SecretArray<kSeedBytes>> fresh_seed();

}  // namespace novat
