#include "core/manifest_contribution.h"

namespace novat {

Status emit_contribution(const ContributionInput&) {
  return fail("the outbox contribution is not available in this build yet");
}

}  // namespace novat
