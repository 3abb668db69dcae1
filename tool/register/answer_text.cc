#include "tool/register/answer_text.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "core/text/utf8.h"

namespace novat::registry {
namespace {

// A UTF-8 character has at most 3 bytes after its first.
constexpr std::size_t kHeadBytes = kKeptAnswerBytes + 3;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_utf8_label(std::string_view label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Labels are names such as "iso-8859-1" or "windows-1252"; anything else
// (conversion flags such as "//ignore" among them) is not passed on.
bool is_plain_label(std::string_view label) {
  return std::all_of(label.begin(), label.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(std::string_view bytes) {
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
      char* to = buffer;
      std::size_t to_left = sizeof buffer;
      const std::size_t rc = iconv(cd_, &in, &in_left, &to, &to_left);
      const int error = errno;
      out.append(buffer, sizeof buffer - to_left);
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (error == E2BIG) continue;
      // An invalid sequence, or one cut off at the end: one replacement
      // character, then go on after its first byte.
      out += utf8::kReplacement;
      ++in;
      --in_left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Whatever a stateful encoding still holds.
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &to, &to_left);
    out.append(buffer, sizeof buffer - to_left);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

void AnswerBody::append(std::string_view data) {
  received_ += data.size();
  if (head_.size() < kHeadBytes) head_.append(data.substr(0, kHeadBytes - head_.size()));
}

std::string charset_label(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    const std::string_view parameter =
        trim(content_type.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1));
    pos = next;
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || lower(trim(parameter.substr(0, equals))) != "charset") continue;
    std::string_view value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return lower(trim(value));
  }
  return {};
}

std::string decode_text(std::string_view bytes, std::string_view label) {
  if (!is_utf8_label(label) && is_plain_label(label)) {
    Converter converter{std::string(label)};
    if (converter.ok()) return converter.convert(bytes);
  }
  return utf8::lossy(bytes);
}

AnswerText answer_text(const AnswerBody& body, std::string_view content_type) {
  const std::string label = charset_label(content_type);
  std::string_view head = body.head();
  if (body.received() > kKeptAnswerBytes) {
    head = is_utf8_label(label) ? utf8::prefix(head, kKeptAnswerBytes) : head.substr(0, kKeptAnswerBytes);
  }
  return AnswerText{.text = decode_text(head, label), .left_out = body.received() - head.size()};
}

}  // namespace novat::registry
