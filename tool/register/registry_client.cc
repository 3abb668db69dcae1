#include "tool/register/registry_client.h"

namespace novat::registry {

Status submit_registration(const cli::Register&, const RegistrationPlan&) {
  return fail("registry submission is not available in this build yet");
}

}  // namespace novat::registry
