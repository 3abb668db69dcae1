#include "tool/register/registry_url.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::registry {
namespace {

TEST(RegistryUrl, OnlyAbsoluteHttpUrlsWithAHostAndNoQueryOrFragmentAreUsable) {
  struct Case {
    std::string url;
    std::string reason;  // empty: usable
  };
  const std::string no_scheme = "the scheme must be http:// or https://";
  const Case cases[] = {
      {"http://127.0.0.1:8080/v1/builds", ""},
      {"HTTPS://Registry.Example/v1/builds", ""},
      {"https://ci:pw@registry.example/api/v1/builds", ""},
      {"127.0.0.1:8080/v1/builds", no_scheme},
      {"localhost:8080/v1/builds", no_scheme},
      {"mailto:x@host:8080/v1/builds", no_scheme},
      {"ftp://host/v1/builds", no_scheme},
      {"http:/host/v1/builds", no_scheme},
      {"/v1/builds", no_scheme},
      {"", no_scheme},
      {"http://host/?tenant=a/v1/builds", "it has a query (\"?\")"},
      {"http://host/#top/v1/builds", "it has a fragment (\"#\")"},
      {"http://host/\x1b[2J/v1/builds", "it holds a control character"},
      {"http:///v1/builds", "it names no host"},
  };
  for (const Case& c : cases) {
    const Result<RequestUrl> parts = check_request_url(c.url);
    if (c.reason.empty()) {
      EXPECT_TRUE(parts.has_value()) << c.url << ": " << parts.error().message();
    } else {
      ASSERT_FALSE(parts.has_value()) << c.url;
      EXPECT_EQ(parts.error().message(), "unusable registry URL " + display_url(c.url) + ": " + c.reason);
    }
  }
  // What libcurl itself cannot parse is refused too, in its words.
  for (const std::string url : {"http://host:99999/v1/builds", "http://ho st/v1/builds", "http://ci:pw@/v1/builds"}) {
    EXPECT_FALSE(check_request_url(url).has_value()) << url;
  }
}

TEST(RegistryUrl, RedirectTargetsMayCarryAQuery) {
  EXPECT_TRUE(check_request_url("https://host/next?page=2", UrlOrigin::kRedirect).has_value());
  EXPECT_FALSE(check_request_url("ftp://host/next", UrlOrigin::kRedirect).has_value());
}

TEST(RegistryUrl, HostHeaderAndOriginFollowTheEffectivePort) {
  struct Case {
    std::string url;
    std::string host_header;
    std::string tunnel;
  };
  const Case cases[] = {
      {"http://example.test/x", "example.test", "example.test:80"},
      {"http://example.test:80/x", "example.test", "example.test:80"},
      {"https://example.test/x", "example.test", "example.test:443"},
      {"https://example.test:8443/x", "example.test:8443", "example.test:8443"},
      {"http://[::1]:8080/x", "[::1]:8080", "[::1]:8080"},
  };
  for (const Case& c : cases) {
    const Result<RequestUrl> parts = check_request_url(c.url);
    ASSERT_TRUE(parts.has_value()) << c.url;
    EXPECT_EQ(parts->host_header(), c.host_header) << c.url;
    EXPECT_EQ(parts->tunnel_authority(), c.tunnel) << c.url;
  }
  const auto origin = [](const std::string& url) { return *check_request_url(url); };
  EXPECT_TRUE(same_origin(origin("http://Host:80/a"), origin("http://host/b")));
  EXPECT_FALSE(same_origin(origin("http://host/a"), origin("http://host:81/a")));
  EXPECT_FALSE(same_origin(origin("http://host/a"), origin("https://host/a")));
  EXPECT_FALSE(same_origin(origin("http://host/a"), origin("http://other/a")));
}

TEST(RegistryUrl, PasswordsAreMaskedAndControlCharactersEscaped) {
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case cases[] = {
      {"https://registry.example/", "https://registry.example/"},
      {"https://ci:s3cret@registry.example/", "https://ci:***@registry.example/"},
      {"https://ci:p@ss:w@rd@registry.example:8443/x?y", "https://ci:***@registry.example:8443/x?y"},
      {"https://ci@registry.example/", "https://ci@registry.example/"},
      {"https://ci:@registry.example/", "https://ci:@registry.example/"},
      {"ci:s3cret@registry.example:8080/v1", "ci:***@registry.example:8080/v1"},
      {"localhost:8080", "localhost:8080"},
      {"https://host/\x1b[2J", "https://host/\\u001b[2J"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_url(c.url), c.shown) << c.url;
  EXPECT_EQ(mask_url_passwords("Uses proxy env variable http_proxy == 'http://u:pw@127.0.0.1:3128' and "
                               "https://a:b@c/ but not ci:secret@host"),
            "Uses proxy env variable http_proxy == 'http://u:***@127.0.0.1:3128' and https://a:***@c/ but not "
            "ci:secret@host");
}

}  // namespace
}  // namespace novat::registry
