#include "tool/verify_command.h"

namespace novat {

Status run_verify(const cli::Verify&) { return fail("verify is not available in this build yet"); }

}  // namespace novat
