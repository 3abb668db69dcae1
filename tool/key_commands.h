// `generate-keys` and `pubkey`: make a fresh seed pair, and print the public half
// of an existing one.
#pragma once

#include "core/error.h"
#include "tool/cli/cli.h"

namespace novat {

[[nodiscard]] Status run_generate_keys(const cli::GenerateKeys& args);
[[nodiscard]] Status run_pubkey(const cli::Pubkey& args);

}  // namespace novat
