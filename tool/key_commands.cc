#include "tool/key_commands.h"

namespace novat {

Status run_generate_keys(const cli::GenerateKeys&) { return fail("generate-keys is not available in this build yet"); }
Status run_pubkey(const cli::Pubkey&) { return fail("pubkey is not available in this build yet"); }

}  // namespace novat
