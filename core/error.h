// The error value every fallible operation returns: a message and an optional
// cause, itself an error, so that a failure carries its chain of reasons from the
// outermost context down to the operating system's report.
//
// Context is added in one of two ways, each with its own helper so that the choice
// is visible at the call site:
//   - wrap():      the context becomes the new message, the earlier error its cause;
//   - format_in(): one new message "<context>: <inner message>", which adds no
//                  link to the chain.
//
// The kinds of failure that key, signature and contribution operations report
// are made by the factories on Error below; each is one message that begins
// with its kind's text:
//
//   Error::invalid_private_key   "Invalid private key: <detail>"
//   Error::invalid_public_key    "Invalid public key: <detail>"
//   Error::invalid_signature     "Invalid signature: <detail>"
//   Error::serialization         "Serialization error: <detail>"
//   Error::integrity_check       "Integrity check error: <detail>"
//
// A failure travels up as `return fail(...)`, with the callee's error moved
// into it unchanged or given context by one of the two helpers.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace novat {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // Key and signature operations: a seed or key that does not give a key, a
  // signature that does not decode, a random source that fails.
  [[nodiscard]] static Error invalid_private_key(std::string_view detail);
  [[nodiscard]] static Error invalid_public_key(std::string_view detail);
  [[nodiscard]] static Error invalid_signature(std::string_view detail);
  [[nodiscard]] static Error serialization(std::string_view detail);
  // Signing a contribution and writing it to the outbox.
  [[nodiscard]] static Error integrity_check(std::string_view detail);
  // "Integrity check error: <context>: <inner message>", with `inner`
  // formatted in (format_in()): its causes stay the causes of the result.
  [[nodiscard]] static Error integrity_check(std::string_view context, const Error& inner);

  const std::string& message() const { return message_; }
  // The next error in the chain, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The messages of the chain, outermost first.
  std::vector<std::string> chain() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Wraps `cause` under a new outermost message.
[[nodiscard]] inline Error wrap(std::string context, Error cause) {
  return Error(std::move(context), std::move(cause));
}

// One message "<context>: <inner message>". The causes of `inner`, if any,
// stay the causes of the result.
[[nodiscard]] Error format_in(std::string_view context, const Error& inner);

// The operating system's report for `errnum`: "<strerror text> (os error <n>)".
[[nodiscard]] std::string os_error_text(int errnum);
[[nodiscard]] inline Error os_error(int errnum) { return Error(os_error_text(errnum)); }

// Shorthand for returning a failure from a Result-returning function.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace novat
