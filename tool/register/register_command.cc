#include "tool/register/register_command.h"

#include "tool/register/registration_plan.h"
#include "tool/register/submission.h"

namespace novat {

Status run_register(const cli::Register& args, const std::vector<cli::TargetPair>& targets) {
  Result<registry::RegistrationPlan> plan = registry::plan_registration(args, targets);
  if (!plan) return fail(std::move(plan.error()));
  if (args.dry_run) {
    registry::print_preview(args, *plan);
    return {};
  }
  return registry::submit_registration(args, *plan);
}

}  // namespace novat
