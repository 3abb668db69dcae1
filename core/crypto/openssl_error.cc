#include "core/crypto/openssl_error.h"

#include <fmt/format.h>
#include <openssl/err.h>

namespace novat {

Error openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(fmt::format("{} failed in OpenSSL", what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error(fmt::format("{} failed in OpenSSL: {}", what, buf));
}

}  // namespace novat
