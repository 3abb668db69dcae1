// Registry URLs: which ones a request may go to, and how they are shown.
//
// A request URL is usable when it is absolute with the scheme http or https,
// names a host, and has neither a query nor a fragment (the registry's paths
// are appended to the base URL, so either would send every request to one
// place). Anything else is refused before a byte is sent: without a scheme a
// URL such as "localhost:8080" would otherwise go out as plain HTTP, bearer
// token included.
//
// URLs are shown with the password of their user information replaced by
// "***" ("https://ci:***@registry/") and with control characters escaped.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace novat::registry {

// The parts of a usable request URL that decide where it goes.
struct RequestUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written, IPv6 addresses in brackets
  long port = 0;       // the effective port
  bool default_port = true;  // `port` is the scheme's own (80, 443)

  // The value of the request's host header: the host, with ":port" unless
  // the port is the scheme's own.
  std::string host_header() const;
  // "host:port", the authority a proxy tunnel is opened to.
  std::string tunnel_authority() const;
};

// Whether a URL came from the command line or the environment (the base URL
// with a path appended) or from a redirect, which may carry a query.
enum class UrlOrigin { kConfigured, kRedirect };

// Checks `url` and returns its parts. Failure: "unusable registry URL <url
// shown>: <reason>".
[[nodiscard]] Result<RequestUrl> check_request_url(std::string_view url,
                                                   UrlOrigin origin = UrlOrigin::kConfigured);

// Whether the two URLs reach the same origin (scheme, host without regard to
// case, and port): the bearer token is only ever sent to the origin the run
// started with.
[[nodiscard]] bool same_origin(const RequestUrl& a, const RequestUrl& b);

// `url` (a usable request URL) without its user information ("user:password@"),
// so that a redirect cannot make the client send credentials. Failure:
// "unusable registry URL <url shown>: <reason>".
[[nodiscard]] Result<std::string> without_userinfo(std::string_view url);

// `url` as shown in progress lines, previews and messages: its password
// replaced by "***", control characters escaped.
[[nodiscard]] std::string display_url(std::string_view url);

// `text` with the password of every "scheme://user:password@" inside it
// replaced by "***"; nothing else changes. For diagnostics that may quote a
// URL (a proxy's, for example).
[[nodiscard]] std::string mask_url_passwords(std::string_view text);

}  // namespace novat::registry
