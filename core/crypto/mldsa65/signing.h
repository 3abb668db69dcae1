// The bound on the signing loop, and the loop with another bound for tests.
// Internal to the module.
#pragma once

#include <cstdint>
#include <span>

#include "core/crypto/mldsa65/mldsa65.h"
#include "core/crypto/mldsa65/params.h"

namespace novat::mldsa65 {

// Signing gives up after this many attempts (FIPS 204, Appendix C: the least
// bound allowed). Each attempt is accepted with probability about 1/5.1, so
// an honest key reaches the bound with probability about 2^-256.
inline constexpr int kMaxSignAttempts = 814;
// The nonces kappa .. kappa + l - 1 of every attempt fit ExpandMask's 16 bits.
static_assert(kMaxSignAttempts * kL <= 0x10000);

// sign_with_context with at most `max_attempts` attempts; fails with
// "no signature within <n> attempts" when all of them are rejected. The
// context must be at most 255 bytes.
[[nodiscard]] Result<Signature> sign_with_attempt_bound(const SecretKey& sk, std::span<const std::uint8_t> message,
                                                        std::span<const std::uint8_t> context, int max_attempts);

}  // namespace novat::mldsa65
