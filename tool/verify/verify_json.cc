#include "tool/verify/verify_json.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "core/crypto/base64.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace novat {
namespace {

// Lines go out in pieces of this size at most.
constexpr std::size_t kBufferBytes = 64 * 1024;
// A long string is escaped this many bytes at a time; an escape takes at most
// six bytes ("\u001b") for one.
constexpr std::size_t kEscapeChunk = 4 * 1024;
constexpr std::size_t kEscapedChunkBytes = 6 * kEscapeChunk + 2;
// Bytes of a name that is not UTF-8 encoded at a time: whole groups of three,
// so that the pieces of Base64 join without padding between them.
constexpr std::size_t kBase64Chunk = 3 * 1024;

}  // namespace

VerifyJsonWriter::VerifyJsonWriter(Flush flush) : flush_(std::move(flush)) {
  buffer_.reserve(kBufferBytes);
  escaped_.reserve(kEscapedChunkBytes);
}

void VerifyJsonWriter::put(std::string_view text) {
  while (!text.empty()) {
    if (buffer_.size() == kBufferBytes) {
      if (status_) status_ = flush_(buffer_);
      buffer_.clear();
    }
    const std::size_t n = std::min(text.size(), kBufferBytes - buffer_.size());
    buffer_.append(text.substr(0, n));
    text.remove_prefix(n);
  }
}

// The JSON escapes apply byte by byte to ASCII only, so a string escaped in
// pieces joins to the string escaped whole.
void VerifyJsonWriter::put_string(std::string_view utf8) {
  put("\"");
  while (!utf8.empty()) {
    const std::string_view piece = utf8.substr(0, kEscapeChunk);
    utf8.remove_prefix(piece.size());
    escaped_.clear();
    json::write_json_string(escaped_, piece);
    put(std::string_view(escaped_).substr(1, escaped_.size() - 2));
  }
  put("\"");
}

void VerifyJsonWriter::put_name(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return put_string(bytes);
  put(R"({"base64":")");
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kBase64Chunk);
    bytes.remove_prefix(piece.size());
    put(base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())));
  }
  put("\"}");
}

void VerifyJsonWriter::put_optional_name(std::optional<std::string_view> bytes) {
  if (bytes) {
    put_name(*bytes);
  } else {
    put("null");
  }
}

void VerifyJsonWriter::put_names(const std::vector<std::string>* names) {
  if (names == nullptr) return put("null");
  put("[");
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (i > 0) put(",");
    put_name((*names)[i]);
  }
  put("]");
}

void VerifyJsonWriter::key(std::string_view name, bool first) {
  put(first ? "{\"" : ",\"");
  put(name);
  put("\":");
}

namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

void VerifyJsonWriter::finding(const VerifyFinding& f) {
  const TreeDifference* tree = f.tree_difference ? &*f.tree_difference : nullptr;
  key("added", true);
  put_names(tree != nullptr ? &tree->added : nullptr);
  key("build_id");
  put_optional_name(view(f.build_id));
  key("causes");
  put("[");
  bool first = true;
  for (const Error* cause = f.failure ? f.failure->cause() : nullptr; cause != nullptr; cause = cause->cause()) {
    std::string_view lines = cause->message();
    for (;;) {
      const std::size_t end = lines.find('\n');
      if (!first) put(",");
      first = false;
      put_string(lines.substr(0, end));
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
  }
  put("]");
  key("changed");
  put_names(tree != nullptr ? &tree->changed : nullptr);
  key("checks");
  put_names(&f.checks);
  key("detail");
  if (f.failure) {
    put_string(f.failure->message());
  } else {
    put("null");
  }
  key("failed_check");
  put_optional_name(view(f.failed_check));
  key("fingerprint");
  put_optional_name(view(f.fingerprint));
  key("key_id");
  put_optional_name(view(f.key_id));
  key("object");
  put_optional_name(view(f.object));
  key("path");
  put_optional_name(view(f.path));
  key("pubkey_document");
  put_optional_name(view(f.pubkey_document));
  key("removed");
  put_names(tree != nullptr ? &tree->removed : nullptr);
  key("replaced_by_extra_hashes");
  put_names(f.replaced_by_extra_hashes ? &*f.replaced_by_extra_hashes : nullptr);
  key("target");
  put_optional_name(view(f.target));
  key("verified");
  put(f.failed_check ? "false}\n" : "true}\n");
}

void VerifyJsonWriter::usage_error(std::string_view usage_text) {
  finding(VerifyFinding{.failed_check = "usage", .failure = Error(std::string(usage_text))});
}

Status VerifyJsonWriter::finish() {
  if (!buffer_.empty() && status_) status_ = flush_(buffer_);
  buffer_.clear();
  return status_;
}

std::string verify_json_line(const VerifyFinding& finding) {
  std::string out;
  VerifyJsonWriter writer([&out](std::string_view piece) -> Status {
    out += piece;
    return {};
  });
  writer.finding(finding);
  (void)writer.finish();  // appending to a string does not fail
  return out;
}

std::string verify_usage_json_line(std::string_view usage_text) {
  std::string out;
  VerifyJsonWriter writer([&out](std::string_view piece) -> Status {
    out += piece;
    return {};
  });
  writer.usage_error(usage_text);
  (void)writer.finish();
  return out;
}

}  // namespace novat
