// `verify`: checks a signed manifest and/or an outbox contribution against the
// signer's public keys.
#pragma once

#include "core/error.h"
#include "tool/cli/cli.h"

namespace novat {

[[nodiscard]] Status run_verify(const cli::Verify& args);

}  // namespace novat
