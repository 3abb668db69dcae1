// A recursive-descent scanner over raw bytes, bounded by the depth it is
// given, that builds nothing but (for the signed-document check) the member
// names of the objects it is inside and the path to where it is.
#include "core/json/strict_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json/scan.h"
#include "core/text/utf8.h"

namespace novat::json {
namespace {

using detail::hex_value;
using detail::is_digit;
using detail::is_whitespace;

// Whether code point `cp` is shown as an escape in a report: controls (C0,
// DEL, C1), line and paragraph separators, the bidirectional formatting
// characters that can reorder what a terminal shows, and lone surrogates.
bool shown_escaped(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0xD800 && cp <= 0xDFFF);
}

// A decoded member name (UTF-8, lone surrogates in their three-byte form) as
// a quoted string with JSON escapes and "\uXXXX" for every character that
// shown_escaped() names.
std::string quote_name(std::string_view name) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < name.size()) {
    const utf8::Piece piece = utf8::piece_at(name, i, utf8::Surrogates::kAccepted);
    const std::size_t len = piece.length;
    const std::uint32_t cp = piece.code_point;
    if (!piece.well_formed) {
      out += utf8::kReplacement;  // a decoded name never holds one
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (shown_escaped(cp)) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(name.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

bool is_plain_word(std::string_view name) {
  if (name.empty() || is_digit(name[0])) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
  });
}

// One step of the path from the top-level value: a member name or an index.
using Step = std::variant<std::string, std::size_t>;

std::string show_path(const std::vector<Step>& path) {
  if (path.empty()) return "the document";
  std::string out;
  for (const Step& step : path) {
    if (const auto* index = std::get_if<std::size_t>(&step)) {
      out += fmt::format("[{}]", *index);
    } else {
      const std::string& name = std::get<std::string>(step);
      if (!is_plain_word(name)) {
// g++ 12 at -O2 warns that the copy it inlines for "[" + std::string may
// overlap by some 2^63 bytes: a known false positive of its range analysis
// for a literal prepended to a string, not a fault here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        out += "[" + quote_name(name) + "]";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      } else {
        if (!out.empty()) out += '.';
        out += name;
      }
    }
  }
  return out;
}

// Whether the digits of a non-negative integer literal (no leading zeros)
// exceed `limit`, given as digits.
bool exceeds(std::string_view digits, std::string_view limit) {
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

class Scanner {
 public:
  Scanner(std::string_view in, bool strict) : in_(in), strict_(strict) {}

  std::size_t pos = 0;

  [[nodiscard]] Status value(int depth_allowance) {
    skip_whitespace();
    if (pos >= in_.size()) return fault("EOF while parsing a value");
    switch (in_[pos]) {
      case '{':
        if (depth_allowance <= 0) return too_deep();
        return object(depth_allowance - 1);
      case '[':
        if (depth_allowance <= 0) return too_deep();
        return array(depth_allowance - 1);
      case '"':
        return string(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        if (in_[pos] == '-' || is_digit(in_[pos])) return number();
        return fault("expected value");
    }
  }

  void skip_whitespace() {
    while (pos < in_.size() && is_whitespace(in_[pos])) ++pos;
  }

  // Whether the scan stopped at the depth limit rather than at a fault of
  // the text itself.
  bool stopped_at_depth_limit() const { return stopped_at_depth_limit_; }

  [[nodiscard]] Error fault_at(std::size_t offset, std::string_view message) const {
    return detail::error_at_offset(in_, offset, message);
  }

 private:
  [[nodiscard]] Status fault(std::string_view message) const { return fail(fault_at(pos, message)); }

  [[nodiscard]] Status too_deep() {
    stopped_at_depth_limit_ = true;
    return fault("recursion limit exceeded");
  }

  [[nodiscard]] Status literal(std::string_view word) {
    for (char c : word) {
      if (pos >= in_.size()) return fault("EOF while parsing a value");
      if (in_[pos] != c) return fault("expected ident");
      ++pos;
    }
    return {};
  }

  // Scans a string whose opening quotation mark is at `pos`; with `name`,
  // also decodes it there.
  [[nodiscard]] Status string(std::string* name) {
    ++pos;
    // A \u high surrogate not yet paired. One left lone is kept in the
    // three-byte form that UTF-8 proper forbids (utf8::append writes it), so
    // that names holding one still compare by their code units.
    std::uint32_t pending_high = 0;
    const auto flush = [&] {
      if (pending_high != 0) utf8::append(*name, pending_high);
      pending_high = 0;
    };
    for (;;) {
      const std::size_t start = pos;
      pos += detail::plain_run(in_.data() + pos, in_.size() - pos, true);
      if (name != nullptr && pos > start) {
        flush();
        name->append(in_.data() + start, pos - start);
      }
      if (pos >= in_.size()) return fault("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(in_[pos]);
      if (c == '"') {
        ++pos;
        if (name != nullptr) flush();
        return {};
      }
      if (c < 0x20) return fault(detail::kControlInString);
      if (c >= 0x80) {
        const std::size_t len = utf8::sequence_length(in_, pos);
        if (len == 0) return fault("invalid unicode code point");
        if (name != nullptr) {
          flush();
          name->append(in_.data() + pos, len);
        }
        pos += len;
        continue;
      }
      // Backslash.
      ++pos;
      if (pos >= in_.size()) return fault("EOF while parsing a string");
      const char e = in_[pos];
      char plain = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          plain = e;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u':
          break;
        default:
          return fault("invalid escape");
      }
      ++pos;
      if (e != 'u') {
        if (name != nullptr) {
          flush();
          name->push_back(plain);
        }
        continue;
      }
      std::uint32_t unit = 0;
      for (int i = 0; i < 4; ++i) {
        if (pos >= in_.size()) return fault("EOF while parsing a string");
        const int h = hex_value(in_[pos]);
        if (h < 0) return fault("invalid escape");
        unit = (unit << 4) | static_cast<std::uint32_t>(h);
        ++pos;
      }
      if (name == nullptr) continue;
      if (unit >= 0xDC00 && unit <= 0xDFFF && pending_high != 0) {
        utf8::append(*name, 0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00));
        pending_high = 0;
      } else {
        flush();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          pending_high = unit;
        } else {
          utf8::append(*name, unit);
        }
      }
    }
  }

  [[nodiscard]] Status number() {
    const std::size_t start = pos;
    const bool negative = in_[pos] == '-';
    if (negative) ++pos;
    const auto need_digit = [&]() -> Status {
      if (pos >= in_.size()) return fault("EOF while parsing a value");
      if (!is_digit(in_[pos])) return fault("invalid number");
      return {};
    };
    if (Status st = need_digit(); !st) return st;
    const std::size_t digits_start = pos;
    if (in_[pos] == '0') {
      ++pos;
      if (pos < in_.size() && is_digit(in_[pos])) return fault("invalid number");
    } else {
      while (pos < in_.size() && is_digit(in_[pos])) ++pos;
    }
    const std::string_view digits = in_.substr(digits_start, pos - digits_start);
    bool integer = true;
    if (pos < in_.size() && in_[pos] == '.') {
      integer = false;
      ++pos;
      if (Status st = need_digit(); !st) return st;
      while (pos < in_.size() && is_digit(in_[pos])) ++pos;
    }
    if (pos < in_.size() && (in_[pos] == 'e' || in_[pos] == 'E')) {
      integer = false;
      ++pos;
      if (pos < in_.size() && (in_[pos] == '+' || in_[pos] == '-')) ++pos;
      if (Status st = need_digit(); !st) return st;
      while (pos < in_.size() && is_digit(in_[pos])) ++pos;
    }
    if (strict_ && integer && exceeds(digits, negative ? "9223372036854775808" : "18446744073709551615")) {
      return fail(fault_at(start, fmt::format("integer beyond the 64-bit range in {}", show_path(path_))));
    }
    return {};
  }

  [[nodiscard]] Status array(int depth_allowance) {
    ++pos;
    for (std::size_t index = 0;; ++index) {
      skip_whitespace();
      if (pos >= in_.size()) return fault("EOF while parsing a list");
      if (in_[pos] == ']') {
        ++pos;
        return {};
      }
      if (index > 0) {
        if (in_[pos] != ',') return fault("expected `,` or `]`");
        ++pos;
        skip_whitespace();
        if (pos >= in_.size()) return fault("EOF while parsing a value");
        if (in_[pos] == ']') return fault("trailing comma");
      }
      if (strict_) path_.emplace_back(index);
      if (Status st = value(depth_allowance); !st) return st;
      if (strict_) path_.pop_back();
    }
  }

  [[nodiscard]] Status object(int depth_allowance) {
    ++pos;
    std::unordered_set<std::string> names;
    for (bool first = true;; first = false) {
      skip_whitespace();
      if (pos >= in_.size()) return fault("EOF while parsing an object");
      if (in_[pos] == '}') {
        ++pos;
        return {};
      }
      if (!first) {
        if (in_[pos] != ',') return fault("expected `,` or `}`");
        ++pos;
        skip_whitespace();
        if (pos >= in_.size()) return fault("EOF while parsing an object");
        if (in_[pos] == '}') return fault("trailing comma");
      }
      if (in_[pos] != '"') return fault("key must be a string");
      const std::size_t name_offset = pos;
      std::string name;
      if (Status st = string(strict_ ? &name : nullptr); !st) return st;
      skip_whitespace();
      if (pos >= in_.size()) return fault("EOF while parsing an object");
      if (in_[pos] != ':') return fault("expected `:`");
      ++pos;
      if (strict_) {
        path_.emplace_back(std::move(name));
        if (!names.insert(std::get<std::string>(path_.back())).second) {
          return fail(fault_at(name_offset, fmt::format("duplicate member {}", show_path(path_))));
        }
      }
      if (Status st = value(depth_allowance); !st) return st;
      if (strict_) path_.pop_back();
    }
  }

  std::string_view in_;
  bool strict_;
  bool stopped_at_depth_limit_ = false;
  std::vector<Step> path_;
};

Status check_document(Scanner& s, std::string_view bytes, int max_depth) {
  if (Status st = s.value(max_depth); !st) return st;
  s.skip_whitespace();
  if (s.pos < bytes.size()) return fail(s.fault_at(s.pos, "trailing characters"));
  return {};
}

}  // namespace

Result<std::size_t> skip_syntax(std::string_view bytes, std::size_t offset, int depth_allowance) {
  Scanner s(bytes, false);
  s.pos = offset;
  if (Status st = s.value(depth_allowance); !st) return fail(std::move(st.error()));
  return s.pos;
}

Status check_syntax(std::string_view bytes, int max_depth) {
  Scanner s(bytes, false);
  return check_document(s, bytes, max_depth);
}

std::optional<Error> syntax_fault(std::string_view bytes, int max_depth) {
  Scanner s(bytes, false);
  Status st = check_document(s, bytes, max_depth);
  if (st || s.stopped_at_depth_limit()) return std::nullopt;
  return std::move(st.error());
}

Status check_signed_document(std::string_view bytes, int max_depth) {
  Scanner s(bytes, true);
  return check_document(s, bytes, max_depth);
}

}  // namespace novat::json
