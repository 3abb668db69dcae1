// The registry client: sends a release's registration as 2n + 1 POST requests
// (n `builds` rows, one binary manifest, n build manifests), strictly one after
// another, and judges every answer. Progress goes to standard error.
//
// Every request is made by a fresh libcurl easy handle (no connection reuse):
//   POST <base without trailing "/"><path>
//   authorization: Bearer <token>        (never shown in any output)
//   content-type: application/json
//   the body with its length; libcurl's "accept: */*"; no user-agent
// up to 10 redirects (http and https only; libcurl sends the authorization
// header only while the host and port stay the same), 30 seconds per request,
// TLS peer and host verification always on against the system's CA store, or
// the PEM bundle named by SSL_CERT_FILE when that variable is set. The
// conventional proxy variables work as libcurl reads them.
//
// With the debug log level (--verbose) libcurl's diagnostic text goes to the
// log sink as "http" records, with the authorization value redacted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tool/cli/cli.h"
#include "tool/register/registration_plan.h"

namespace novat::registry {

// The members of a registry answer body this client uses; absent members take
// these defaults.
struct RegistryResponse {
  bool success = false;
  std::string build_id;
  std::string error;
  std::string message;
};

// Reads `body` as a RegistryResponse. Not JSON, not an object, or a member of
// another JSON type: no parsed response.
[[nodiscard]] std::optional<RegistryResponse> parse_registry_response(std::string_view body);

// The standard reason phrase of an HTTP status code ("Created" for 201), or
// "<unknown status code>".
[[nodiscard]] std::string_view reason_phrase(long status);
// "201 Created": the three-digit code and its reason phrase.
[[nodiscard]] std::string status_text(long status);

// Judges one answer. Success gives the line to print (without line feed):
// "      OK (...)..." for 2xx, the "already registered" lines for 409 and for a
// failed answer whose "error" or "message" says "duplicate". Anything else is
// the error "<label> POST failed: HTTP <status>\nbody: <body>". Every
// occurrence of `secret` (the token) in text taken from the answer is shown as
// "[redacted]".
[[nodiscard]] Result<std::string> judge_answer(std::string_view label, long status, std::string_view body,
                                               std::string_view secret = {});

// `url` with every trailing "/" removed.
[[nodiscard]] std::string_view trim_trailing_slashes(std::string_view url);

// Sends one POST of `body` to `url` with the bearer `token` and judges the
// answer, printing the outcome line to standard error. Failures: a client that
// cannot be built; a request that cannot be sent or answered in time
// (`context`, e.g. "POST /v1/builds", over libcurl's error text); a rejected
// answer (judge_answer). The token never appears in a message or log record.
[[nodiscard]] Status post_to_registry(std::string_view url, std::string_view token, std::string_view body,
                                      std::string_view label, std::string_view context);

// Loads the signing keys, then sends every request of `plan` in order,
// stopping at the first failure (no retry; what the registry accepted before
// stays). Ends with the summary line on standard error.
[[nodiscard]] Status submit_registration(const cli::Register& args, const RegistrationPlan& plan);

// Test hook: the limit of each request, from connecting to the end of the
// answer (30 seconds unless changed).
void set_request_timeout_for_testing(std::chrono::milliseconds timeout);

}  // namespace novat::registry
