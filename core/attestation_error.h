// AttestationError: the error kind of the contribution signer and of the
// contribution outbox. A value has a kind and a detail text and displays as
// the kind's text with the detail in place of "{}":
//
//   IntegrityCheck  "Integrity check error: {}"
//
// It is the only kind this program raises: canonicalising or signing a
// contribution body, and creating or writing the outbox file. Callers turn it
// into an Error by putting their own context in front of the whole text, as
// one message (no cause chain), for example
// "write CEG outbox: Integrity check error: CEG outbox io: Not a directory (os error 20)".
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace novat {

class AttestationError {
 public:
  enum class Kind { kIntegrityCheck };

  AttestationError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  static AttestationError integrity_check(std::string detail) {
    return {Kind::kIntegrityCheck, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The display text, e.g. "Integrity check error: hybrid signing failed: ...".
  [[nodiscard]] std::string to_string() const;

  // One Error whose message is `prefix` followed by to_string().
  [[nodiscard]] Error with_prefix(std::string_view prefix) const;

  friend bool operator==(const AttestationError&, const AttestationError&) = default;

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using AttestationResult = std::expected<T, AttestationError>;

}  // namespace novat
