/*
 * Renders an AttestationError as display text, and wraps that text behind a caller's prefix into
 * one Error without a cause.
 */
#include "core/attestation_error.h"

#include <fmt/format.h>

namespace novat {

std::string AttestationError::to_string() const {
  switch (kind_) {
    case Kind::kIntegrityCheck:
      return fmt::format("Integrity check error: {}", detail_);
  }
  return detail_;
}

Error AttestationError::with_prefix(std::string_view prefix) const {
  return Error(fmt::format("{}{}", prefix, to_string()));
}

}  // namespace novat
