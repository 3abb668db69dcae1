#include "core/crypto/secret.h"

namespace novat {

Status guard_process_secrets() {
  if (Status s = io::make_process_undumpable(); !s) return fail(wrap("keep secrets out of core dumps", s.error()));
  return {};
}

}  // namespace novat
