// The strict reader: a hand-written recursive-descent scanner over bytes whose
// recursion is bounded by kMaxDepth.
#include "core/json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/allocation_guard.h"
#include "core/json/scan.h"
#include "core/json/strict_check.h"
#include "core/json/value_compact.h"
#include "core/json/writer.h"
#include "core/text/display.h"
#include "core/text/utf8.h"

namespace novat::json {
namespace {

using detail::hex_value;
using detail::is_digit;
using detail::is_whitespace;

// Containers with more elements than this take over the scratch list itself.
constexpr std::size_t kHandOver = 64;

// Decides whether an out-of-range decimal number in RFC 8259 syntax is too
// large (true) or too small (false), from the decimal exponent of its first
// significant digit.
bool number_overflows(std::string_view text) {
  std::size_t i = 0;
  if (text[i] == '-') ++i;
  long long lead = 0;
  bool found = false;
  std::size_t int_digits = 0;
  std::size_t first_nonzero_int = std::string_view::npos;
  while (i < text.size() && is_digit(text[i])) {
    if (text[i] != '0' && first_nonzero_int == std::string_view::npos) first_nonzero_int = int_digits;
    ++int_digits;
    ++i;
  }
  if (first_nonzero_int != std::string_view::npos) {
    lead = static_cast<long long>(int_digits - first_nonzero_int - 1);
    found = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    long long k = 0;
    while (i < text.size() && is_digit(text[i])) {
      if (!found && text[i] != '0') {
        lead = -(k + 1);
        found = true;
      }
      ++k;
      ++i;
    }
  }
  long long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
    while (i < text.size() && is_digit(text[i])) {
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  return lead + exp >= 0;
}

std::string describe_float(double d) {
  std::string s;
  write_float(s, d);
  return s;
}

}  // namespace

Result<Value> parse(std::string_view bytes, int max_depth) {
  return guarded([&]() -> Result<Value> {
    Reader r(bytes, max_depth);
    auto value = r.read_value();
    if (!value) return value;
    if (auto st = r.finish(); !st) return fail(st.error());
    return value;
  });
}

Error Reader::error_at(std::size_t offset, std::string_view message) const {
  return detail::error_at_offset(in_, offset, message);
}

Error Reader::error_here(std::string_view message) { return error_at(pos_, message); }

void Reader::skip_whitespace() {
  while (pos_ < in_.size() && is_whitespace(in_[pos_])) ++pos_;
}

Status Reader::enter() {
  if (depth_ >= max_depth_) return fail(error_here("recursion limit exceeded"));
  ++depth_;
  return {};
}

Result<Kind> Reader::peek_kind() {
  skip_whitespace();
  if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a value"));
  switch (in_[pos_]) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      if (in_[pos_] == '-' || is_digit(in_[pos_])) return Kind::kUnsigned;
      return fail(error_here("expected value"));
  }
}

bool Reader::next_is_null() {
  skip_whitespace();
  return pos_ < in_.size() && in_[pos_] == 'n';
}

Status Reader::parse_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a value"));
    if (in_[pos_] != c) return fail(error_here("expected ident"));
    ++pos_;
  }
  return {};
}

Status Reader::parse_string_into(std::string& out) { return scan_string<false>(out); }

template <bool kWritten>
Status Reader::scan_string(std::string& out) {
  ++pos_;  // opening quotation mark
  if constexpr (kWritten) out.push_back('"');
  for (;;) {
    const std::size_t start = pos_;
    pos_ += detail::plain_run(in_.data() + pos_, in_.size() - pos_, true);
    out.append(in_.data() + start, pos_ - start);
    if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      if constexpr (kWritten) out.push_back('"');
      return {};
    }
    if (c < 0x20) return fail(error_here(detail::kControlInString));
    if (c >= 0x80) {
      const std::size_t len = utf8::sequence_length(in_, pos_);
      if (len == 0) return fail(error_here("invalid unicode code point"));
      out.append(in_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Backslash.
    ++pos_;
    if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a string"));
    char decoded = 0;
    switch (in_[pos_]) {
      case '"':
      case '\\':
      case '/':
        decoded = in_[pos_];
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        break;
      default:
        return fail(error_here("invalid escape"));
    }
    if (decoded != 0) {
      ++pos_;
      if constexpr (kWritten) {
        detail::append_written_char(out, static_cast<unsigned char>(decoded));
      } else {
        out.push_back(decoded);
      }
      continue;
    }
    // \uXXXX, possibly the first half of a surrogate pair.
    const std::size_t escape_start = pos_ - 1;
    auto read_hex4 = [&]() -> Result<std::uint32_t> {
      ++pos_;  // the 'u'
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a string"));
        const int h = hex_value(in_[pos_]);
        if (h < 0) return fail(error_here("invalid escape"));
        v = (v << 4) | static_cast<std::uint32_t>(h);
        ++pos_;
      }
      return v;
    };
    auto first = read_hex4();
    if (!first) return fail(first.error());
    std::uint32_t cp = *first;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail(error_at(escape_start, "invalid unicode code point"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= in_.size() || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
        return fail(error_at(escape_start, "unexpected end of hex escape"));
      }
      ++pos_;  // the backslash
      auto second = read_hex4();
      if (!second) return fail(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) {
        return fail(error_at(escape_start, "lone leading surrogate in hex escape"));
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
    }
    if (kWritten && cp < 0x80) {
      detail::append_written_char(out, static_cast<unsigned char>(cp));
    } else {
      utf8::append(out, cp);
    }
  }
}

Result<Value> Reader::parse_number() {
  const std::size_t start = pos_;
  const bool negative = in_[pos_] == '-';
  if (negative) ++pos_;
  auto need_digit = [&]() -> Status {
    if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a value"));
    if (!is_digit(in_[pos_])) return fail(error_here("invalid number"));
    return {};
  };
  if (auto st = need_digit(); !st) return fail(st.error());
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (in_[pos_] == '0') {
    ++pos_;
    if (pos_ < in_.size() && is_digit(in_[pos_])) return fail(error_here("invalid number"));
  } else {
    while (pos_ < in_.size() && is_digit(in_[pos_])) {
      const auto d = static_cast<std::uint64_t>(in_[pos_] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      magnitude = magnitude * 10 + d;
      ++pos_;
    }
  }
  bool is_float = false;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (auto st = need_digit(); !st) return fail(st.error());
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (auto st = need_digit(); !st) return fail(st.error());
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) return Value(magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      return Value(static_cast<std::int64_t>(0 - magnitude));
    }
  }
  const std::string_view text = in_.substr(start, pos_ - start);
  double d = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    if (number_overflows(text)) return fail(error_at(start, "number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return fail(error_at(start, "invalid number"));
  }
  return Value(d);
}

Result<std::string> Reader::describe_next() {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  const std::size_t save = pos_;
  std::string what;
  switch (*kind) {
    case Kind::kNull:
      what = "null";
      break;
    case Kind::kBool:
      what = in_[pos_] == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case Kind::kArray:
      what = "sequence";
      break;
    case Kind::kObject:
      what = "map";
      break;
    case Kind::kString: {
      std::string s;
      if (auto st = parse_string_into(s); !st) return fail(st.error());
      what = fmt::format("string \"{}\"", display::value(s));
      break;
    }
    default: {
      auto n = parse_number();
      if (!n) return fail(n.error());
      if (n->kind() == Kind::kUnsigned) {
        what = fmt::format("integer `{}`", n->as_unsigned());
      } else if (n->kind() == Kind::kNegative) {
        what = fmt::format("integer `{}`", n->as_negative());
      } else {
        what = fmt::format("floating point `{}`", describe_float(n->as_float()));
      }
      break;
    }
  }
  pos_ = save;
  return what;
}

Error Reader::type_error(std::string_view expected) {
  auto what = describe_next();
  if (!what) return what.error();
  return error_here(fmt::format("invalid type: {}, expected {}", *what, expected));
}

Result<std::string> Reader::read_string() {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::kString) return fail(type_error("a string"));
  std::string out;
  if (auto st = parse_string_into(out); !st) return fail(st.error());
  return out;
}

Result<std::uint64_t> Reader::read_u64() {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::kUnsigned) return fail(type_error("u64"));
  const std::size_t start = pos_;
  auto n = parse_number();
  if (!n) return fail(n.error());
  if (n->kind() == Kind::kUnsigned) return n->as_unsigned();
  pos_ = start;
  if (n->kind() == Kind::kNegative) {
    return fail(
        error_here(fmt::format("invalid value: integer `{}`, expected u64", n->as_negative())));
  }
  return fail(type_error("u64"));
}

Result<bool> Reader::read_bool() {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::kBool) return fail(type_error("a boolean"));
  const bool value = in_[pos_] == 't';
  if (auto st = parse_literal(value ? "true" : "false"); !st) return fail(st.error());
  return value;
}

Status Reader::read_null() {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::kNull) return fail(type_error("unit"));
  return parse_literal("null");
}

Result<bool> Reader::next_member(bool first, std::string& key) {
  skip_whitespace();
  if (pos_ >= in_.size()) return fail(error_here("EOF while parsing an object"));
  if (!first) {
    if (in_[pos_] == '}') {
      close_offset_ = pos_++;
      return false;
    }
    if (in_[pos_] != ',') return fail(error_here("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    if (pos_ >= in_.size()) return fail(error_here("EOF while parsing an object"));
    if (in_[pos_] == '}') return fail(error_here("trailing comma"));
  } else if (in_[pos_] == '}') {
    close_offset_ = pos_++;
    return false;
  }
  if (in_[pos_] != '"') return fail(error_here("key must be a string"));
  key_offset_ = pos_;
  key.clear();
  if (auto st = parse_string_into(key); !st) return fail(st.error());
  skip_whitespace();
  if (pos_ >= in_.size()) return fail(error_here("EOF while parsing an object"));
  if (in_[pos_] != ':') return fail(error_here("expected `:`"));
  ++pos_;
  return true;
}

Result<bool> Reader::next_element(bool first) {
  skip_whitespace();
  if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a list"));
  if (in_[pos_] == ']') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (in_[pos_] != ',') return fail(error_here("expected `,` or `]`"));
    ++pos_;
    skip_whitespace();
    if (pos_ >= in_.size()) return fail(error_here("EOF while parsing a value"));
    if (in_[pos_] == ']') return fail(error_here("trailing comma"));
  }
  return true;
}

Status Reader::expect_start(char open, std::string_view expected) {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  if (in_[pos_] != open) return fail(type_error(expected));
  if (auto st = enter(); !st) return st;
  ++pos_;
  return {};
}

Result<Value> Reader::read_value() {
  if (value_scratch_.empty()) {
    value_scratch_.resize(static_cast<std::size_t>(max_depth_) + 1);
    member_scratch_.resize(static_cast<std::size_t>(max_depth_) + 1);
  }
  Value v;
  if (auto st = parse_into(v); !st) return fail(st.error());
  return v;
}

Status Reader::parse_into(Value& out) {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case Kind::kNull:
      return parse_literal("null");
    case Kind::kBool: {
      const bool b = in_[pos_] == 't';
      out = Value(b);
      return parse_literal(b ? "true" : "false");
    }
    case Kind::kString:
      out = Value(std::string());
      return parse_string_into(out.as_string());
    case Kind::kArray: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      // Elements collect in a scratch list kept per depth, so a small array
      // is allocated once at its final size and a large one is handed over
      // without copying.
      std::vector<Value>& scratch = value_scratch_[static_cast<std::size_t>(depth_)];
      scratch.clear();
      for (bool first = true;; first = false) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto st = parse_into(scratch.emplace_back()); !st) return st;
      }
      leave();
      Array items;
      if (scratch.size() > kHandOver) {
        items.swap(scratch);
      } else {
        items.assign(std::make_move_iterator(scratch.begin()),
                     std::make_move_iterator(scratch.end()));
      }
      out = Value(std::move(items));
      return {};
    }
    case Kind::kObject: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      std::vector<Member>& scratch = member_scratch_[static_cast<std::size_t>(depth_)];
      scratch.clear();
      std::string key;
      for (bool first = true;; first = false) {
        auto more = next_member(first, key);
        if (!more) return fail(more.error());
        if (!*more) break;
        Member& m = scratch.emplace_back(Member{std::move(key), Value()});
        if (auto st = parse_into(m.value); !st) return st;
      }
      leave();
      std::vector<Member> members;
      if (scratch.size() > kHandOver) {
        members.swap(scratch);
      } else {
        members.assign(std::make_move_iterator(scratch.begin()),
                       std::make_move_iterator(scratch.end()));
      }
      out = Value(Object(std::move(members)));
      return {};
    }
    default: {
      auto n = parse_number();
      if (!n) return fail(n.error());
      out = std::move(*n);
      return {};
    }
  }
}

Status Reader::read_compact(std::string& out, std::vector<std::size_t>* unsorted) {
  if (key_scratch_.empty()) key_scratch_.resize(static_cast<std::size_t>(max_depth_) + 1);
  unsorted_ = unsorted;
  return compact_into(out);
}

Status Reader::compact_into(std::string& out) {
  auto kind = peek_kind();
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case Kind::kNull:
      if (auto st = parse_literal("null"); !st) return st;
      out += "null";
      return {};
    case Kind::kBool: {
      const bool b = in_[pos_] == 't';
      if (auto st = parse_literal(b ? "true" : "false"); !st) return st;
      out += b ? "true" : "false";
      return {};
    }
    case Kind::kString:
      return scan_string<true>(out);
    case Kind::kArray: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      out += '[';
      for (bool first = true;; first = false) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (!first) out += ',';
        if (auto st = compact_into(out); !st) return st;
      }
      out += ']';
      leave();
      return {};
    }
    case Kind::kObject: {
      if (auto st = enter(); !st) return st;
      ++pos_;
      const std::size_t open = out.size();
      out += '{';
      KeyPair& keys = key_scratch_[static_cast<std::size_t>(depth_)];
      bool ascending = true;
      for (bool first = true;; first = false) {
        auto more = next_member(first, keys.key);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (!first) {
          out += ',';
          ascending = ascending && keys.previous < keys.key;
        }
        write_json_string(out, keys.key);
        out += ':';
        if (auto st = compact_into(out); !st) return st;
        keys.previous.swap(keys.key);
      }
      out += '}';
      leave();
      if (!ascending) {
        if (unsorted_ != nullptr) {
          unsorted_->push_back(open);
        } else {
          detail::sort_compact_members(out, open);
        }
      }
      return {};
    }
    default: {
      auto n = parse_number();
      if (!n) return fail(n.error());
      write_sorted_compact(out, *n);
      return {};
    }
  }
}

Status Reader::skip_value() {
  Result<std::size_t> end = skip_syntax(in_, pos_, max_depth_ - depth_);
  if (!end) return fail(std::move(end.error()));
  pos_ = *end;
  return {};
}

Status Reader::read_object(std::initializer_list<Field> fields, std::string_view expected) {
  return read_object(std::span<const Field>(fields.begin(), fields.size()), expected);
}

Status Reader::read_object(std::span<const Field> fields, std::string_view expected) {
  if (auto st = expect_start('{', expected); !st) return st;
  constexpr std::size_t kInline = 32;
  std::array<bool, kInline> seen_inline{};
  std::vector<bool> seen_heap;
  if (fields.size() > kInline) seen_heap.resize(fields.size());
  auto seen = [&](std::size_t i) -> bool {
    return fields.size() > kInline ? bool(seen_heap[i]) : seen_inline[i];
  };
  auto mark = [&](std::size_t i) {
    if (fields.size() > kInline) {
      seen_heap[i] = true;
    } else {
      seen_inline[i] = true;
    }
  };
  std::string key;
  for (bool first = true;; first = false) {
    auto more = next_member(first, key);
    if (!more) return fail(more.error());
    if (!*more) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i].name != key) ++i;
    if (i == fields.size()) {
      if (auto st = skip_value(); !st) return st;
      continue;
    }
    if (seen(i)) return fail(error_at(key_offset_, fmt::format("duplicate field `{}`", key)));
    mark(i);
    if (auto st = fields[i].read(*this); !st) return st;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen(i)) {
      return fail(error_at(close_offset_, fmt::format("missing field `{}`", fields[i].name)));
    }
  }
  leave();
  return {};
}

Status Reader::read_map(const MemberFn& on_member, std::string_view expected) {
  if (auto st = expect_start('{', expected); !st) return st;
  std::string key;
  for (bool first = true;; first = false) {
    auto more = next_member(first, key);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto st = on_member(std::move(key), *this); !st) return st;
  }
  leave();
  return {};
}

Status Reader::read_array(const ReadFn& on_element, std::string_view expected) {
  if (auto st = expect_start('[', expected); !st) return st;
  for (bool first = true;; first = false) {
    auto more = next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto st = on_element(*this); !st) return st;
  }
  leave();
  return {};
}

Status Reader::finish() {
  skip_whitespace();
  if (pos_ < in_.size()) return fail(error_here("trailing characters"));
  return {};
}

}  // namespace novat::json
