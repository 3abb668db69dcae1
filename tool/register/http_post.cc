#include "tool/register/http_post.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <concepts>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "core/crypto/secret.h"
#include "core/text/display.h"
#include "core/log.h"
#include "core/text/utf8.h"
#include "tool/register/curl_library.h"
#include "tool/register/proxy_route.h"
#include "tool/register/registry_url.h"

namespace novat::registry {
namespace {

constexpr int kMaxRedirects = 10;
// A shorter token is too likely to occur in ordinary text to be searched for.
constexpr std::size_t kSearchedTokenBytes = 8;
constexpr std::string_view kRedacted = "[redacted]";
std::atomic<long> g_timeout_ms{30'000};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// Bytes a header value may hold: visible ASCII, space, tab and bytes from
// 0x80 up; never a control character that could end the header line.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// What libcurl's diagnostics may need to hide.
struct DebugScope {
  std::string_view token;
};

// libcurl's diagnostics as "http" debug records, one per line: the values of
// the request's credential headers redacted, URL passwords masked, the token
// redacted where the peer echoes it, control characters escaped.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  const auto* scope = static_cast<const DebugScope*>(user);
  std::string_view prefix;
  switch (type) {
    case CURLINFO_TEXT: prefix = "* "; break;
    case CURLINFO_HEADER_OUT: prefix = "> "; break;
    case CURLINFO_HEADER_IN: prefix = "< "; break;
    case CURLINFO_DATA_OUT:
      logging::log(logging::Level::kDebug, "http", fmt::format("> [{} bytes of body]", size));
      return 0;
    case CURLINFO_DATA_IN:
      logging::log(logging::Level::kDebug, "http", fmt::format("< [{} bytes of body]", size));
      return 0;
    default: return 0;  // TLS records
  }
  const std::string text = utf8::lossy(std::string_view(data, size));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    std::string shown;
    if (type == CURLINFO_HEADER_OUT &&
        (starts_with_ignoring_case(line, "authorization:") || starts_with_ignoring_case(line, "proxy-authorization:"))) {
      shown = fmt::format("{}{}: {}", prefix, display::value(line.substr(0, line.find(':'))), kRedacted);
    } else {
      std::string masked = mask_url_passwords(line);
      if (type == CURLINFO_HEADER_IN) masked = redact_token(masked, scope->token);
      shown = fmt::format("{}{}", prefix, display::value(masked));
    }
    logging::log(logging::Level::kDebug, "http", shown);
  }
  return 0;
}

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};

// Frees a header list after overwriting every entry, the credential lines
// among them.
struct HeaderList {
  const CurlLibrary& curl;
  curl_slist* list = nullptr;
  explicit HeaderList(const CurlLibrary& library) : curl(library) {}
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      if (node->data != nullptr) secure_wipe(node->data, std::char_traits<char>::length(node->data));
    }
    curl.slist_free_all(list);
  }
  bool append(const std::string& line) {
    curl_slist* next = curl.slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
  // Appends "<name>: <value>" for a secret value, wiping the temporary line.
  bool append_secret(std::string_view name, std::string_view value) {
    std::string line = fmt::format("{}: {}", name, value);
    const bool added = append(line);
    secure_wipe(line.data(), line.capacity());
    return added;
  }
};

// A failure to build the client, with libcurl's reason.
Error client_error(std::string_view reason) {
  return wrap("failed to build the HTTP client", Error(std::string(reason)));
}

// A transport failure as libcurl words it, safe to show.
Error transfer_error(std::string_view reason) { return Error(display::value(mask_url_passwords(reason))); }

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<AnswerBody*>(user)->append(std::string_view(data, size * count));
  return size * count;
}

// One complete exchange with the server at `url`: its final status, body
// head, content type and where a redirect would lead.
struct Exchange {
  long status = 0;
  AnswerBody body;
  std::string content_type;
  std::string redirect_url;  // empty when the answer names none
};

// Sends the POST once, following nothing. `token` empty: no authorization
// header. A transfer that does not complete is an error carrying libcurl's
// reason, whatever was received before.
Result<Exchange> exchange(const CurlLibrary& curl, const std::string& url, const RequestUrl& where,
                          std::string_view token, std::string_view body, long timeout_ms, const DebugScope& scope) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) return fail(client_error("curl_easy_init failed"));
  CURL* h = easy.get();

  // libcurl leaves out its own header wherever one of the same name is given,
  // and an empty "Name:" removes it. A given host header it would rewrite as
  // "Host:", so its own is removed with exactly "Host:" (which must come
  // first) and the lower-case one passes as an ordinary header.
  HeaderList headers(curl);
  bool added = headers.append("Host:") && headers.append(fmt::format("host: {}", where.host_header())) &&
               headers.append("accept: */*") &&
               headers.append("content-type: application/json") &&
               headers.append(fmt::format("content-length: {}", body.size())) && headers.append("expect:");
  if (added && !token.empty()) added = headers.append_secret("authorization", fmt::format("Bearer {}", token));

  const ProxyRoute proxy = proxy_for(where.scheme);
  HeaderList proxy_headers(curl);
  // An https request goes through a tunnel, whose CONNECT request carries
  // these; a plain http request carries them beside its own.
  if (where.scheme == "https") added = added && proxy_headers.append(fmt::format("host: {}", where.tunnel_authority()));
  added = added && proxy_headers.append("proxy-connection:");
  if (added && !proxy.authorization.empty()) {
    added = proxy_headers.append_secret("proxy-authorization", proxy.authorization);
  }
  if (!added) return fail(client_error("out of memory for request headers"));

  char error_buffer[CURL_ERROR_SIZE] = {};
  const char* cert_file = std::getenv("SSL_CERT_FILE");
  const char* cert_dir = std::getenv("SSL_CERT_DIR");
  const bool use_cert_file = cert_file != nullptr && *cert_file != '\0';
  const bool use_cert_dir = cert_dir != nullptr && *cert_dir != '\0';
  Exchange answer;

  // Option values pass through C varargs, read back as the type the option
  // takes: a long, a curl_off_t or a pointer, never a plain int.
  CURLcode set = CURLE_OK;
  auto setopt = [&set, &curl, h]<typename Value>(CURLoption option, Value value)
    requires(std::same_as<Value, long> || std::same_as<Value, curl_off_t> || std::is_pointer_v<Value>)
  {
    if (set == CURLE_OK) set = curl.easy_setopt(h, option, value);
  };
  setopt(CURLOPT_ERRORBUFFER, error_buffer);
  setopt(CURLOPT_NOSIGNAL, 1L);
  setopt(CURLOPT_URL, url.c_str());
  setopt(CURLOPT_PROTOCOLS_STR, "http,https");
  setopt(CURLOPT_FOLLOWLOCATION, 0L);
  setopt(CURLOPT_POST, 1L);
  setopt(CURLOPT_POSTFIELDS, body.data());
  setopt(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  setopt(CURLOPT_HTTPHEADER, headers.list);
  setopt(CURLOPT_PROXYHEADER, proxy_headers.list);
  setopt(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  setopt(CURLOPT_PROXY, proxy.url.c_str());
  setopt(CURLOPT_TIMEOUT_MS, timeout_ms);
  setopt(CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(CURLOPT_SSL_VERIFYHOST, 2L);
  if (use_cert_file) {
    setopt(CURLOPT_CAINFO, cert_file);
    setopt(CURLOPT_PROXY_CAINFO, cert_file);
  }
  if (use_cert_dir) {
    setopt(CURLOPT_CAPATH, cert_dir);
    setopt(CURLOPT_PROXY_CAPATH, cert_dir);
  }
  setopt(CURLOPT_WRITEFUNCTION, on_body);
  setopt(CURLOPT_WRITEDATA, &answer.body);
  if (logging::log_enabled(logging::Level::kDebug)) {
    setopt(CURLOPT_DEBUGFUNCTION, on_debug);
    setopt(CURLOPT_DEBUGDATA, &scope);
    setopt(CURLOPT_VERBOSE, 1L);
  }
  if (set != CURLE_OK) return fail(client_error(curl.easy_strerror(set)));

  const CURLcode code = curl.easy_perform(h);
  if (code != CURLE_OK) {
    return fail(transfer_error(error_buffer[0] != '\0' ? error_buffer : curl.easy_strerror(code)));
  }
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  const char* content_type = nullptr;
  if (curl.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
    answer.content_type = content_type;
  }
  const char* redirect_url = nullptr;
  if (curl.easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK && redirect_url != nullptr) {
    answer.redirect_url = redirect_url;
  }
  return answer;
}

}  // namespace

std::string redact_token(std::string_view text, std::string_view token) {
  if (token.size() < kSearchedTokenBytes) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(token, pos)) != std::string_view::npos; pos = hit + token.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(kRedacted);
  }
  out.append(text.substr(pos));
  return out;
}

void set_request_timeout_for_testing(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

Status check_http_client() {
  const Result<const CurlLibrary*> curl = curl_library();
  if (!curl) return fail(wrap("failed to build the HTTP client", curl.error()));
  return {};
}

Result<HttpAnswer> http_post(std::string_view url, std::string_view token, std::string_view body,
                             std::string_view context) {
  if (Status client = check_http_client(); !client) return fail(std::move(client.error()));
  const Result<const CurlLibrary*> curl = curl_library();
  const auto failed = [context](Error cause) { return fail(wrap(std::string(context), std::move(cause))); };
  if (!is_valid_header_value(token)) return failed(Error("the registry token is not a valid HTTP header value"));
  const Result<RequestUrl> origin = check_request_url(url);
  if (!origin) return failed(origin.error());

  const long limit_ms = g_timeout_ms.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  const DebugScope scope{.token = token};
  std::string current(url);
  RequestUrl where = *origin;
  for (int redirects = 0;; ++redirects) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (remaining <= 0) return failed(Error(fmt::format("Operation timed out after {} milliseconds", limit_ms)));
    // The token goes only where the request was addressed.
    const std::string_view credential = same_origin(where, *origin) ? token : std::string_view();
    Result<Exchange> answer = exchange(**curl, current, where, credential, body, static_cast<long>(remaining), scope);
    if (!answer) return failed(std::move(answer.error()));

    if (is_followed_redirect(answer->status) && !answer->redirect_url.empty()) {
      if (redirects == kMaxRedirects) {
        return failed(Error(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
      }
      Result<RequestUrl> next = check_request_url(answer->redirect_url, UrlOrigin::kRedirect);
      if (!next) return failed(wrap("refused redirect", std::move(next.error())));
      if (where.scheme == "https" && next->scheme != "https") {
        return failed(Error(fmt::format("refused redirect from https to {}", display_url(answer->redirect_url))));
      }
      // Another server's answer would count as the registry's, so a redirect
      // stays on the origin the request was addressed to.
      if (!same_origin(*next, *origin)) {
        return failed(Error(fmt::format("refused redirect to {}: it leaves {} (a redirect may change neither scheme, "
                                        "host nor port)",
                                        display_url(answer->redirect_url),
                                        display_url(fmt::format("{}://{}", origin->scheme, origin->host_header())))));
      }
      // User information in a Location is never sent as credentials.
      Result<std::string> location = without_userinfo(answer->redirect_url);
      if (!location) return failed(wrap("refused redirect", std::move(location.error())));
      current = std::move(*location);
      where = std::move(*next);
      continue;
    }

    return HttpAnswer{.status = answer->status, .text = answer_text(answer->body, answer->content_type)};
  }
}

}  // namespace novat::registry
