// OpenSSL's own report of a step it refused, as an error: the one place that
// reads and clears OpenSSL's error queue.
#pragma once

#include <string_view>

#include "core/error.h"

namespace novat {

// "{what} failed in OpenSSL: {OpenSSL's most recent report}", or without the
// report when the queue is empty. Clears the queue.
[[nodiscard]] Error openssl_error(std::string_view what);

}  // namespace novat
