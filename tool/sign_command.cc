/*
 * run_sign here does no work and always returns one failure.
 */
#include "tool/sign_command.h"

namespace novat {

Status run_sign(const cli::Sign&) { return fail("sign is not available in this build yet"); }

}  // namespace novat
