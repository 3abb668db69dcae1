// The crypto self-test behind the `self-test` subcommand: signs and verifies
// the fixed 26-byte message "novat-build-tool self-test" with a fresh random
// Ed25519 key and, separately, a fresh random ML-DSA-65 key. It reads and
// writes no file and never shows the seeds.
#pragma once

#include <string_view>

#include "core/error.h"

namespace novat {

inline constexpr std::string_view kSelfTestMessage = "novat-build-tool self-test";

// Runs the steps in order and stops at the first failure, which is returned
// as one message:
//   1. fresh Ed25519 seed          "ed keygen: <error>"
//   2. Ed25519 sign                "ed sign: <error>"
//   3. Ed25519 verify              "ed verify: <error>", or
//                                  "Ed25519 self-test signature did not verify"
//   4. fresh ML-DSA-65 seed + key  "mldsa keygen: <error>"
//   5. ML-DSA-65 sign (alone)      cannot fail
//   6. ML-DSA-65 verify            "mldsa verify: <error>", or
//                                  "ML-DSA-65 self-test signature did not verify"
// A random-source failure is an Error::serialization naming the fill.
[[nodiscard]] Status run_self_test();

}  // namespace novat
