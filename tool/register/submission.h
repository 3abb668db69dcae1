// The registration run: sends a release's registration as 2n + 1 POST
// requests (n `builds` rows, one binary manifest, n build manifests), strictly
// one after another, and judges every answer. Progress goes to standard error.
// Each request is one http_post() (http_post.h).
//
// Only an answer of the registry to the POST itself is judged. Texts from the
// answer are shown with control characters escaped, at most 64 KiB of a body,
// and with the token, where the registry echoes it whole, shown as
// "[redacted]".
#pragma once

#include <cstdint>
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

// Judges one answer whose decoded body is `body`, with `left_out` more bytes
// received but not kept. Success gives the line to print (without line
// feed): "      OK (...)..." for 2xx, the "already registered" lines for 409
// and for a failed answer whose "error" or "message" says "duplicate".
// Anything else is the error "<label> POST failed: HTTP <status>\nbody:
// <body>", the body followed by "… (N more bytes)" when cut. Texts from the
// answer are shown with control characters escaped (line feeds of the body
// kept) and every whole occurrence of `secret` (the token) as "[redacted]";
// a secret shorter than 8 bytes is not searched for.
[[nodiscard]] Result<std::string> judge_answer(std::string_view label, long status, std::string_view body,
                                               std::string_view secret = {}, std::uint64_t left_out = 0);

// `url` with every trailing "/" removed.
[[nodiscard]] std::string_view trim_trailing_slashes(std::string_view url);

// Sends one POST of `body` to `url` with the bearer `token` (http_post()) and
// judges the registry's answer, printing the outcome line to standard error.
// Failures: those of http_post(); a rejected answer (judge_answer).
[[nodiscard]] Status post_to_registry(std::string_view url, std::string_view token, std::string_view body,
                                      std::string_view label, std::string_view context);

// Loads the signing keys, then sends every request of `plan` in order,
// stopping at the first failure (no retry; what the registry accepted before
// stays). Ends with the summary line on standard error.
[[nodiscard]] Status submit_registration(const cli::Register& args, const RegistrationPlan& plan);

}  // namespace novat::registry
