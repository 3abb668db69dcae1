// One POST to the registry over HTTP(S) with libcurl: the request, proxies,
// TLS, redirects and the time limit.
//
// Every request is made by a fresh libcurl easy handle (no connection reuse):
//   POST <base without trailing "/"><path>
//   host: <host[:port]>
//   accept: */*
//   content-type: application/json
//   content-length: <n>
//   authorization: Bearer <token>        (never shown in any output)
// every header name in lower case, no user-agent, and through a proxy neither
// a proxy-connection header nor libcurl's own spelling of the tunnel's
// headers. 30 seconds per request, redirects included; TLS peer and host
// verification always on against the system's CA store, or what
// SSL_CERT_FILE and SSL_CERT_DIR name. Proxies come from the conventional
// environment variables (proxy_route.h). SSLKEYLOGFILE is not honoured.
//
// A transfer that fails at any point (a proxy refusing the tunnel, TLS, a
// body cut short) is a failure of the request, whatever status was seen
// before. Redirects (301, 302, 303, 307, 308) are followed up to 10 times,
// always as the same POST with the same body, and only within the origin
// (scheme, host and port) of the request URL; a redirect elsewhere fails the
// request. User information in a Location is left out, never sent.
//
// With the debug log level (--verbose) libcurl's diagnostic text goes to the
// log sink as "http" records, with the authorization and proxy-authorization
// values redacted and URL passwords masked.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "tool/register/answer_text.h"

namespace novat::registry {

// The registry's final answer to one POST, redirects followed.
struct HttpAnswer {
  long status = 0;
  AnswerText text;  // the body decoded by its character set, cut at 64 KiB
};

// Loads the HTTP client library (libcurl), once per process. Failure:
// "failed to build the HTTP client" over the loader's reason.
[[nodiscard]] Status check_http_client();

// Sends one POST of `body` to `url` with the bearer `token`, following
// redirects. Failures: a client that cannot be built; an unusable URL, a
// transfer that fails or is not answered in time, a refused redirect
// (`context`, e.g. "POST /v1/builds", over the reason). The token never
// appears in a message or log record.
[[nodiscard]] Result<HttpAnswer> http_post(std::string_view url, std::string_view token, std::string_view body,
                                           std::string_view context);

// `text` with every whole occurrence of `token` replaced by "[redacted]"; a
// token shorter than 8 bytes is too likely to occur in ordinary text and is
// not searched for.
[[nodiscard]] std::string redact_token(std::string_view text, std::string_view token);

// Test hook: the limit of each request, from connecting to the end of the
// answer (30 seconds unless changed).
void set_request_timeout_for_testing(std::chrono::milliseconds timeout);

}  // namespace novat::registry
