#include "tool/register/registry_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/secret.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/log.h"
#include "tool/register/registry_payloads.h"
#include "core/path_text.h"
#include "tool/register/utf8_text.h"

namespace novat::registry {
namespace {

constexpr long kMaxRedirects = 10;
constexpr std::string_view kRedacted = "[redacted]";
std::atomic<long> g_timeout_ms{30'000};

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// `text` with every occurrence of `secret` replaced by kRedacted.
std::string redact(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(secret, pos)) != std::string_view::npos; pos = hit + secret.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(kRedacted);
  }
  out.append(text.substr(pos));
  return out;
}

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

Status global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return {};
}

// What one transfer collects.
struct Transfer {
  std::string body;
  std::string_view token;
  // Status line of the header block being received, and the status of the
  // last complete block that is a final answer (not an interim 1xx and not a
  // redirect that libcurl is about to follow).
  long block_status = 0;
  bool block_has_location = false;
  long final_status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 201 Created": the code follows the first space.
    const std::size_t space = line.find(' ');
    const std::string code = space == std::string_view::npos ? "" : std::string(line.substr(space + 1, 3));
    t->block_status = std::strtol(code.c_str(), nullptr, 10);
    t->block_has_location = false;
  } else if (starts_with_ignoring_case(line, "location:")) {
    t->block_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    const bool interim = t->block_status >= 100 && t->block_status < 200;
    const bool redirect = t->block_has_location && (t->block_status == 301 || t->block_status == 302 ||
                                                    t->block_status == 303 || t->block_status == 307 ||
                                                    t->block_status == 308);
    if (!interim && !redirect) t->final_status = t->block_status;
  }
  return size * count;
}

// libcurl's diagnostics as "http" debug records, one per line, with the
// authorization value and any occurrence of the token redacted.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  const auto* t = static_cast<const Transfer*>(user);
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
  const std::string text = path_text(std::string_view(data, size));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    std::string shown;
    if (starts_with_ignoring_case(line, "authorization:")) {
      shown = fmt::format("{}{} {}", prefix, line.substr(0, 14), kRedacted);
    } else {
      shown = fmt::format("{}{}", prefix, redact(line, t->token));
    }
    logging::log(logging::Level::kDebug, "http", shown);
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Frees a header list after overwriting every entry, the authorization line
// among them.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      if (node->data != nullptr) secure_wipe(node->data, std::char_traits<char>::length(node->data));
    }
    curl_slist_free_all(list);
  }
  bool append(const char* line) {
    curl_slist* next = curl_slist_append(list, line);
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// A failure to build the client, with libcurl's reason.
Error client_error(std::string_view reason) {
  return wrap("failed to build the HTTP client", Error(std::string(reason)));
}

}  // namespace

std::optional<RegistryResponse> parse_registry_response(std::string_view body) {
  RegistryResponse response;
  const Status status = json::read_document(body, [&](json::Reader& r) {
    return r.read_object({
        json::optional("success", response.success),
        json::optional("build_id", response.build_id),
        json::optional("error", response.error),
        json::optional("message", response.message),
    });
  });
  if (!status) return std::nullopt;
  return response;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_text(long status) { return fmt::format("{:03} {}", status, reason_phrase(status)); }

Result<std::string> judge_answer(std::string_view label, long status, std::string_view body,
                                 std::string_view secret) {
  const std::optional<RegistryResponse> response = parse_registry_response(body);
  if (status >= 200 && status <= 299) {
    std::vector<std::string> items;
    if (response && !response->message.empty()) items.push_back(redact(response->message, secret));
    if (response && !response->build_id.empty()) {
      items.push_back(fmt::format("build_id={}", redact(response->build_id, secret)));
    }
    std::string suffix;
    if (!items.empty()) suffix = fmt::format(": {}", fmt::join(items, ", "));
    return fmt::format("      OK ({}){}", status_text(status), suffix);
  }
  if (status == 409) return std::string("      already registered (HTTP 409, treating as success)");
  if (response && !response->success &&
      (response->error.find("duplicate") != std::string::npos ||
       response->message.find("duplicate") != std::string::npos)) {
    return std::string("      already registered (body indicates duplicate, treating as success)");
  }
  return fail(fmt::format("{} POST failed: HTTP {}\nbody: {}", label, status_text(status), redact(body, secret)));
}

std::string_view trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

void set_request_timeout_for_testing(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

Status post_to_registry(std::string_view url, std::string_view token, std::string_view body,
                        std::string_view label, std::string_view context) {
  if (Status init = global_init(); !init) return fail(client_error(init.error().message()));
  if (!is_valid_header_value(token)) {
    return fail(wrap(std::string(context), Error("the registry token is not a valid HTTP header value")));
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(client_error("curl_easy_init failed"));
  CURL* h = easy.get();

  HeaderList headers;
  {
    std::string authorization = fmt::format("authorization: Bearer {}", token);
    const bool added = headers.append(authorization.c_str());
    secure_wipe(authorization.data(), authorization.capacity());
    // No "Expect: 100-continue" round trip for larger bodies.
    if (!added || !headers.append("content-type: application/json") || !headers.append("Expect:")) {
      return fail(client_error("out of memory for request headers"));
    }
  }

  Transfer transfer;
  transfer.token = token;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  const char* cert_file = std::getenv("SSL_CERT_FILE");

  CURLcode set = CURLE_OK;
  auto opt = [&set](CURLcode code) {
    if (set == CURLE_OK) set = code;
  };
  opt(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  opt(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  opt(curl_easy_setopt(h, CURLOPT_URL, url_text.c_str()));
  opt(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  opt(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  opt(curl_easy_setopt(h, CURLOPT_POST, 1L));
  opt(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
  opt(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  opt(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list));
  opt(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  opt(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
  opt(curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L));
  opt(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, g_timeout_ms.load()));
  opt(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  opt(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  if (cert_file != nullptr && *cert_file != '\0') opt(curl_easy_setopt(h, CURLOPT_CAINFO, cert_file));
  opt(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  opt(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  opt(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  opt(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  if (logging::log_enabled(logging::Level::kDebug)) {
    opt(curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug));
    opt(curl_easy_setopt(h, CURLOPT_DEBUGDATA, &transfer));
    opt(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));
  }
  if (set != CURLE_OK) return fail(client_error(curl_easy_strerror(set)));

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  if (code == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  } else if (transfer.final_status != 0) {
    // The answer's status arrived but its body could not be read whole: the
    // body counts as empty.
    status = transfer.final_status;
    transfer.body.clear();
  } else {
    const std::string reason = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    return fail(wrap(std::string(context), Error(redact(reason, token))));
  }

  // The body as text: UTF-8, each ill-formed piece shown as U+FFFD.
  const std::string text = path_text(transfer.body);
  Result<std::string> judged = judge_answer(label, status, text, token);
  if (!judged) return fail(std::move(judged.error()));
  write_stderr(*judged + "\n");
  return {};
}

Status submit_registration(const cli::Register& args, const RegistrationPlan& plan) {
  Result<HybridKeyPair> keys = load_signing_keys(args);
  if (!keys) return fail(std::move(keys.error()));
  if (!plan.token) return fail("REGISTRY_ADMIN_TOKEN is required for HTTP registry writes");
  const std::string_view token = plan.token->value();

  const std::string base(trim_trailing_slashes(plan.base_url));
  const std::size_t n = plan.targets.size();
  const std::uint64_t total = plan.total_posts;
  const std::string_view hash_head = utf8_prefix(plan.build_hash, 20);

  for (std::size_t i = 0; i < n; ++i) {
    const std::string canonical = canonical_build_bytes(args, plan, i);
    Result<BuildSignature> signature = sign_canonical_build(*keys, canonical);
    if (!signature) return fail(std::move(signature.error()));
    const std::string row = builds_row_bytes(args, plan, i, *signature);
    const std::string url = base + "/v1/builds";
    write_stderr(fmt::format("[{}/{}] POST {}  (project={}, target={}, build_hash={}\u2026)\n", i + 1, total, url,
                             args.project, plan.targets[i].name, hash_head));
    if (Status s = post_to_registry(url, token, row, "/v1/builds", "POST /v1/builds"); !s) return s;
  }

  {
    const std::string url = base + "/v1/verify/binary-manifest";
    const std::string payload = binary_manifest_payload_bytes(args, plan);
    write_stderr(fmt::format("[{}/{}] POST {}\n", n + 1, total, url));
    if (Status s = post_to_registry(url, token, payload, "binary-manifest", "POST /v1/verify/binary-manifest"); !s) {
      return s;
    }
  }

  for (std::size_t k = 0; k < n; ++k) {
    const RegisterTarget& target = plan.targets[k];
    const std::string url = base + "/v1/verify/build-manifest";
    write_stderr(fmt::format("[{}/{}] POST {}  (target={}, manifest={})\n", n + 2 + k, total, url, target.name,
                             path_text(target.path)));
    if (Status s = post_to_registry(url, token, target.raw, fmt::format("build-manifest({})", target.name),
                                    "POST /v1/verify/build-manifest");
        !s) {
      return s;
    }
  }

  write_stderr(fmt::format(
      "OK: registered {} {} ({} target{}, content shape: {}, build_hash={}, all 3 tables written)\n", args.project,
      args.binary_version, n, n == 1 ? "" : "s", plan.content_shape, utf8_prefix(plan.build_hash, 16)));
  return {};
}

}  // namespace novat::registry
