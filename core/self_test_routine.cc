#include "core/self_test_routine.h"

namespace novat {

Status run_self_test() { return fail("self-test is not available in this build yet"); }

}  // namespace novat
