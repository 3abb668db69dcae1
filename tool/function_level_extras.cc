#include "tool/function_level_extras.h"

namespace novat {

Result<HashSourceOutcome> build_function_level_extras(const std::string&) {
  return fail("--manifest-from is not available in this build yet");
}

}  // namespace novat
