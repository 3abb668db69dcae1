#include "tool/register/submission.h"

#include <vector>

#include <fmt/format.h>

#include "core/text/display.h"
#include "core/io/standard_streams.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/keys/signing_keys.h"
#include "core/text/utf8.h"
#include "tool/register/http_post.h"
#include "tool/register/registry_payloads.h"
#include "tool/register/registry_url.h"

namespace novat::registry {
namespace {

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

Result<std::string> judge_answer(std::string_view label, long status, std::string_view body, std::string_view secret,
                                 std::uint64_t left_out) {
  const auto shown = [secret](std::string_view text) { return display::value(redact_token(text, secret)); };
  const std::optional<RegistryResponse> response = parse_registry_response(body);
  if (status >= 200 && status <= 299) {
    std::vector<std::string> items;
    if (response && !response->message.empty()) items.push_back(shown(response->message));
    if (response && !response->build_id.empty()) items.push_back(fmt::format("build_id={}", shown(response->build_id)));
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
  std::string text = display::peer_lines(redact_token(body, secret));
  if (left_out > 0) text += fmt::format("\u2026 ({} more bytes)", left_out);
  return fail(fmt::format("{} POST failed: HTTP {}\nbody: {}", label, status_text(status), text));
}

std::string_view trim_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

Status post_to_registry(std::string_view url, std::string_view token, std::string_view body,
                        std::string_view label, std::string_view context) {
  Result<HttpAnswer> answer = http_post(url, token, body, context);
  if (!answer) return fail(std::move(answer.error()));
  Result<std::string> judged = judge_answer(label, answer->status, answer->text.text, token, answer->text.left_out);
  if (!judged) return fail(std::move(judged.error()));
  io::write_stderr(*judged + "\n");
  return {};
}

Status submit_registration(const cli::Register& args, const RegistrationPlan& plan) {
  Result<HybridKeyPair> keys =
      load_signing_keys({.ed25519_seed = args.ed25519_seed, .mldsa_secret = args.mldsa_secret,
                         .pubkey_json = args.pubkey_json},
                        kRegisterKeyWording);
  if (!keys) return fail(std::move(keys.error()));
  if (!plan.token) return fail("REGISTRY_ADMIN_TOKEN is required for HTTP registry writes");
  const std::string_view token = plan.token->value();

  // A client that cannot be built is that, not a failure of the first POST.
  if (Status client = check_http_client(); !client) return client;
  const std::string base(trim_trailing_slashes(plan.base_url));
  // An unusable base URL ends the run before the first request is announced.
  if (const Result<RequestUrl> usable = check_request_url(base + "/v1/builds"); !usable) {
    return fail(wrap("POST /v1/builds", usable.error()));
  }
  const std::size_t n = plan.targets.size();
  const std::uint64_t total = plan.total_posts;
  const std::string project = display::value(args.project);
  const std::string hash_head = display::value(utf8::prefix(plan.build_hash, 20));

  for (std::size_t i = 0; i < n; ++i) {
    const std::string canonical = canonical_build_bytes(args, plan, i);
    Result<BuildSignature> signature = sign_canonical_build(*keys, canonical);
    if (!signature) return fail(std::move(signature.error()));
    const std::string row = builds_row_bytes(args, plan, i, *signature);
    const std::string url = base + "/v1/builds";
    io::write_stderr(fmt::format("[{}/{}] POST {}  (project={}, target={}, build_hash={}\u2026)\n", i + 1, total,
                             display_url(url), project, display::value(plan.targets[i].name), hash_head));
    if (Status s = post_to_registry(url, token, row, "/v1/builds", "POST /v1/builds"); !s) return s;
  }

  {
    const std::string url = base + "/v1/verify/binary-manifest";
    const std::string payload = binary_manifest_payload_bytes(args, plan);
    io::write_stderr(fmt::format("[{}/{}] POST {}\n", n + 1, total, display_url(url)));
    if (Status s = post_to_registry(url, token, payload, "binary-manifest", "POST /v1/verify/binary-manifest"); !s) {
      return s;
    }
  }

  for (std::size_t k = 0; k < n; ++k) {
    const RegisterTarget& target = plan.targets[k];
    const std::string url = base + "/v1/verify/build-manifest";
    const std::string name = display::value(target.name);
    io::write_stderr(fmt::format("[{}/{}] POST {}  (target={}, manifest={})\n", n + 2 + k, total, display_url(url), name,
                             display::path(target.path)));
    if (Status s = post_to_registry(url, token, target.raw, fmt::format("build-manifest({})", name),
                                    "POST /v1/verify/build-manifest");
        !s) {
      return s;
    }
  }

  io::write_stderr(fmt::format(
      "OK: registered {} {} ({} target{}, content shape: {}, build_hash={}, all 3 tables written)\n", project,
      display::value(args.binary_version), n, n == 1 ? "" : "s", plan.content_shape,
      display::value(utf8::prefix(plan.build_hash, 16))));
  return {};
}

}  // namespace novat::registry
