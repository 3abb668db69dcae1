#include "tool/register/registry_url.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <memory>

#include <fmt/format.h>

#include "core/text/display.h"
#include "tool/register/curl_library.h"

namespace novat::registry {
namespace {

constexpr std::string_view kMask = "***";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Where the authority that starts at `from` ends: at the path, query or
// fragment, or at a character that cannot be part of a URL in running text.
std::size_t authority_end(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of("/?#\\ \t\r\n\"'<>", from);
  return end == std::string_view::npos ? text.size() : end;
}

// Appends `authority` ("user:password@host:port" or a part of it) with a
// non-empty password replaced by kMask.
void append_masked_authority(std::string& out, std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) {
    out += authority;
    return;
  }
  out += authority.substr(0, colon + 1);
  out += kMask;
  out += authority.substr(at);
}

struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* u) const { curl->url_cleanup(u); }
};
struct TextDeleter {
  const CurlLibrary* curl;
  void operator()(char* p) const { curl->free(p); }
};

Error unusable_url(std::string_view url, std::string_view reason);

// `url` parsed by libcurl (loaded on first use), with the library that holds
// it; or why libcurl cannot be loaded or the URL is unusable.
struct CurlUrl {
  const CurlLibrary* curl;
  std::unique_ptr<CURLU, UrlDeleter> handle;
};
Result<CurlUrl> parse_with_curl(std::string_view url) {
  const Result<const CurlLibrary*> library = curl_library();
  if (!library) return fail(library.error());
  const CurlLibrary& curl = **library;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl.url(), UrlDeleter{&curl});
  if (!handle) return fail(unusable_url(url, "out of memory"));
  const std::string text(url);
  if (const CURLUcode rc = curl.url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(unusable_url(url, curl.url_strerror(rc)));
  }
  return CurlUrl{&curl, std::move(handle)};
}

Error unusable_url(std::string_view url, std::string_view reason) {
  return Error(fmt::format("unusable registry URL {}: {}", display_url(url), reason));
}

}  // namespace

std::string RequestUrl::host_header() const {
  return default_port ? host : fmt::format("{}:{}", host, port);
}

std::string RequestUrl::tunnel_authority() const { return fmt::format("{}:{}", host, port); }

Result<RequestUrl> check_request_url(std::string_view url, UrlOrigin origin) {
  auto unusable = [url](std::string_view reason) { return fail(unusable_url(url, reason)); };
  RequestUrl parts;
  if (starts_with_ignoring_case(url, "http://")) {
    parts.scheme = "http";
  } else if (starts_with_ignoring_case(url, "https://")) {
    parts.scheme = "https";
  } else {
    return unusable("the scheme must be http:// or https://");
  }
  for (const char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return unusable("it holds a control character");
  }
  // libcurl would read "http:///v1/builds" as the host "v1".
  const std::size_t authority = url.find("://") + 3;
  if (authority_end(url, authority) == authority) return unusable("it names no host");
  if (origin == UrlOrigin::kConfigured) {
    if (url.find('?') != std::string_view::npos) return unusable("it has a query (\"?\")");
    if (url.find('#') != std::string_view::npos) return unusable("it has a fragment (\"#\")");
  }

  Result<CurlUrl> parsed = parse_with_curl(url);
  if (!parsed) return fail(std::move(parsed.error()));
  const CurlLibrary& curl = *parsed->curl;
  const std::unique_ptr<CURLU, UrlDeleter>& handle = parsed->handle;
  char* raw = nullptr;
  if (const CURLUcode rc = curl.url_get(handle.get(), CURLUPART_HOST, &raw, 0); rc != CURLUE_OK) {
    return unusable(curl.url_strerror(rc));
  }
  std::unique_ptr<char, TextDeleter> host(raw, TextDeleter{&curl});
  parts.host = host.get();
  if (parts.host.empty()) return unusable("it names no host");
  raw = nullptr;
  if (const CURLUcode rc = curl.url_get(handle.get(), CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT); rc != CURLUE_OK) {
    return unusable(curl.url_strerror(rc));
  }
  std::unique_ptr<char, TextDeleter> port(raw, TextDeleter{&curl});
  const std::string_view port_text(port.get());
  if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), parts.port).ec != std::errc{}) {
    return unusable("its port is not a number");
  }
  parts.default_port = parts.port == (parts.scheme == "https" ? 443 : 80);
  return parts;
}

Result<std::string> without_userinfo(std::string_view url) {
  auto unusable = [url](std::string_view reason) { return fail(unusable_url(url, reason)); };
  Result<CurlUrl> parsed = parse_with_curl(url);
  if (!parsed) return fail(std::move(parsed.error()));
  const CurlLibrary& curl = *parsed->curl;
  const std::unique_ptr<CURLU, UrlDeleter>& handle = parsed->handle;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (const CURLUcode rc = curl.url_set(handle.get(), part, nullptr, 0); rc != CURLUE_OK) {
      return unusable(curl.url_strerror(rc));
    }
  }
  char* raw = nullptr;
  if (const CURLUcode rc = curl.url_get(handle.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    return unusable(curl.url_strerror(rc));
  }
  std::unique_ptr<char, TextDeleter> plain(raw, TextDeleter{&curl});
  return std::string(plain.get());
}

bool same_origin(const RequestUrl& a, const RequestUrl& b) {
  return a.scheme == b.scheme && equal_ignoring_case(a.host, b.host) && a.port == b.port;
}

std::string mask_url_passwords(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find("://", pos)) != std::string_view::npos;) {
    const std::size_t start = hit + 3;
    const std::size_t end = authority_end(text, start);
    out += text.substr(pos, start - pos);
    append_masked_authority(out, text.substr(start, end - start));
    pos = end;
  }
  out += text.substr(pos);
  return out;
}

std::string display_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return display::value(mask_url_passwords(url));
  // No scheme: the authority, if any, starts at the beginning.
  std::string out;
  const std::size_t end = authority_end(url, 0);
  append_masked_authority(out, url.substr(0, end));
  out += url.substr(end);
  return display::value(out);
}

}  // namespace novat::registry
