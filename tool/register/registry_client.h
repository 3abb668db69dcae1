// The registry client: sends a release's registration as 2n + 1 POST requests
// (n `builds` rows, one binary manifest, n build manifests), strictly one after
// another, and judges every answer. Progress goes to standard error.
#pragma once

#include "core/error.h"
#include "tool/cli/cli.h"
#include "tool/register/registration_plan.h"

namespace novat::registry {

// Loads the signing keys, then sends every request of `plan` in order,
// stopping at the first failure (no retry; what the registry accepted before
// stays). Ends with the summary line on standard error.
[[nodiscard]] Status submit_registration(const cli::Register& args, const RegistrationPlan& plan);

}  // namespace novat::registry
