// The crypto self-test: signs and verifies a fixed message with fresh random
// Ed25519 and ML-DSA-65 keys. Returns the first failure.
#pragma once

#include "core/error.h"

namespace novat {

[[nodiscard]] Status run_self_test();

}  // namespace novat
