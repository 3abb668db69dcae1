#include "core/error.h"

#include <cstring>

#include <fmt/format.h>

namespace novat {

Error Error::invalid_private_key(std::string_view detail) {
  return Error(fmt::format("Invalid private key: {}", detail));
}
Error Error::invalid_public_key(std::string_view detail) {
  return Error(fmt::format("Invalid public key: {}", detail));
}
Error Error::invalid_signature(std::string_view detail) {
  return Error(fmt::format("Invalid signature: {}", detail));
}
Error Error::serialization(std::string_view detail) {
  return Error(fmt::format("Serialization error: {}", detail));
}
Error Error::integrity_check(std::string_view detail) {
  return Error(fmt::format("Integrity check error: {}", detail));
}
Error Error::integrity_check(std::string_view context, const Error& inner) {
  return format_in(integrity_check(context).message(), inner);
}

Error format_in(std::string_view context, const Error& inner) {
  std::string message = fmt::format("{}: {}", context, inner.message());
  if (inner.cause() == nullptr) return Error(std::move(message));
  return Error(std::move(message), *inner.cause());
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  for (const Error* e = this; e != nullptr; e = e->cause()) out.push_back(e->message());
  return out;
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace novat
