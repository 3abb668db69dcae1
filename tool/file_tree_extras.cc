#include "tool/file_tree_extras.h"

namespace novat {

Result<HashSourceOutcome> build_file_tree_extras(const cli::Sign&) {
  return fail("--tree is not available in this build yet");
}

}  // namespace novat
