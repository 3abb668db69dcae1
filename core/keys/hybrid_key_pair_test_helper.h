// Test hook of the hybrid key pair, kept out of hybrid_key_pair.h: how many
// ML-DSA-65 keys this process has derived from a seed, so a test can show
// that a command derives its keys once per run (the expansion of an ML-DSA-65
// key is the costly step of loading a pair).
#pragma once

#include <cstdint>

namespace novat {

[[nodiscard]] std::uint64_t mldsa65_key_derivations_for_testing();

}  // namespace novat
