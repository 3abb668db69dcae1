#include "tool/register/register_command.h"

namespace novat {

Status run_register(const cli::Register&, const std::vector<cli::TargetPair>&) {
  return fail("register is not available in this build yet");
}

}  // namespace novat
