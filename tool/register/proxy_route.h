// The forward proxy a registry request goes through, taken from the
// conventional environment variables: for an http URL `http_proxy`, then
// `HTTP_PROXY`; for an https URL `https_proxy`, then `HTTPS_PROXY`; then
// `all_proxy` and `ALL_PROXY`. The first one set to a non-empty value wins.
// `no_proxy` / `NO_PROXY` are applied by libcurl as it reads them.
//
// Credentials in an http or https proxy URL ("http://user:pass@proxy:3128")
// are taken out of the URL and sent as this client's own lower-case
// "proxy-authorization: Basic ..." header, which its diagnostics show as
// "[redacted]".
#pragma once

#include <string>
#include <string_view>

namespace novat::registry {

struct ProxyRoute {
  ProxyRoute() = default;
  ~ProxyRoute();
  ProxyRoute(const ProxyRoute&) = delete;
  ProxyRoute& operator=(const ProxyRoute&) = delete;
  ProxyRoute(ProxyRoute&&) = default;
  ProxyRoute& operator=(ProxyRoute&&) = default;

  std::string url;            // the proxy without credentials; empty: connect directly
  std::string authorization;  // "Basic <base64>" when the proxy URL carried credentials
};

// The route for a request URL whose scheme is `scheme` ("http" or "https").
[[nodiscard]] ProxyRoute proxy_for(std::string_view scheme);

}  // namespace novat::registry
