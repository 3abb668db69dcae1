#include "tool/register/proxy_route.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "tests/support/openssl_reference.h"

namespace novat::registry {
namespace {

constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY"};

// Sets exactly the given proxy variables for the scope of one case.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
};

TEST(ProxyRoute, TheSchemesVariablesComeFirstInEitherCaseThenAllProxy) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http;
    std::string https;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", ""},
      {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://lower:1", ""},
      {{{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, "http://upper:1", ""},
      {{{"HTTPS_PROXY", "http://s:1"}, {"all_proxy", "http://all:1"}}, "http://all:1", "http://s:1"},
      {{{"ALL_PROXY", "socks5://all:1"}}, "socks5://all:1", "socks5://all:1"},
  };
  for (const Case& c : cases) {
    ProxyEnvironment env(c.env);
    EXPECT_EQ(proxy_for("http").url, c.http);
    EXPECT_EQ(proxy_for("https").url, c.https);
    EXPECT_EQ(proxy_for("http").authorization, "");
  }
}

TEST(ProxyRoute, CredentialsLeaveTheUrlForABasicAuthorization) {
  struct Case {
    std::string proxy;
    std::string url;
    std::string credentials;  // decoded "user:password"
  };
  const Case cases[] = {
      {"http://ci:s3cret@127.0.0.1:3128", "http://127.0.0.1:3128/", "ci:s3cret"},
      {"http://ci%40corp:p%3Ass@proxy:8080/", "http://proxy:8080/", "ci@corp:p:ss"},
      {"proxy.example:3128", "proxy.example:3128", ""},
      {"ci:pw@proxy.example:3128", "http://proxy.example:3128/", "ci:pw"},
  };
  for (const Case& c : cases) {
    ProxyEnvironment env({{"https_proxy", c.proxy}});
    const ProxyRoute route = proxy_for("https");
    EXPECT_EQ(route.url, c.url) << c.proxy;
    EXPECT_EQ(route.authorization, c.credentials.empty() ? "" : "Basic " + testing::openssl_base64(c.credentials)) << c.proxy;
  }
}

}  // namespace
}  // namespace novat::registry
