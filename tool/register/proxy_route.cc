#include "tool/register/proxy_route.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/crypto/base64.h"
#include "core/crypto/byte_view.h"
#include "core/crypto/secret.h"
#include "tool/register/curl_library.h"

namespace novat::registry {
namespace {

struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};

// A text libcurl allocated, wiped before it is freed.
struct SecretText {
  const CurlLibrary& curl;
  char* text = nullptr;
  explicit SecretText(const CurlLibrary& library) : curl(library) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (text != nullptr) {
      secure_wipe(text, std::char_traits<char>::length(text));
      curl.free(text);
    }
  }
};

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxyRoute::~ProxyRoute() { secure_wipe(authorization.data(), authorization.size()); }

ProxyRoute proxy_for(std::string_view scheme) {
  ProxyRoute route;
  route.url = scheme == "https" ? first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                : first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  if (route.url.empty()) return route;

  // Reached after a request has loaded libcurl; without it nothing is sent.
  const Result<const CurlLibrary*> library = curl_library();
  if (!library) return route;
  const CurlLibrary& curl = **library;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{&curl});
  if (!handle ||
      curl.url_set(handle.get(), CURLUPART_URL, route.url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return route;  // libcurl reports what is wrong with it
  }
  SecretText proxy_scheme(curl);
  if (curl.url_get(handle.get(), CURLUPART_SCHEME, &proxy_scheme.text, 0) != CURLUE_OK) return route;
  const std::string_view kind(proxy_scheme.text);
  if (kind != "http" && kind != "https") return route;  // SOCKS proxies take their credentials themselves

  SecretText user(curl);
  SecretText password(curl);
  if (curl.url_get(handle.get(), CURLUPART_USER, &user.text, CURLU_URLDECODE) != CURLUE_OK) return route;
  (void)curl.url_get(handle.get(), CURLUPART_PASSWORD, &password.text, CURLU_URLDECODE);
  SecretText bare(curl);
  if (curl.url_set(handle.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl.url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
      curl.url_get(handle.get(), CURLUPART_URL, &bare.text, 0) != CURLUE_OK) {
    return route;
  }
  std::string credentials = std::string(user.text) + ":" + (password.text != nullptr ? password.text : "");
  std::string encoded = base64_encode(as_bytes(credentials));
  route.authorization = "Basic " + encoded;
  secure_wipe(credentials.data(), credentials.size());
  secure_wipe(encoded.data(), encoded.size());
  secure_wipe(route.url.data(), route.url.size());
  route.url = bare.text;
  return route;
}

}  // namespace novat::registry
