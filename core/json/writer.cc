/*
 * Writes Values as JSON text in two layouts: sorted compact, with no whitespace and object members
 * in the order Object holds them, and pretty, with two-space indentation and ": " after names.
 * write_sorted_compact and write_pretty walk a Value tree. pretty_from_compact lays out already
 * compact text through a sink that appends, counts or hands the text on in pieces, so size, text
 * and chunked output come from one walk. Writer builds output call by call, with a stack of open
 * containers and a flag for a pending key. Inside objects every value must follow key(), and begin
 * and end calls must pair.
 */
#include "core/json/writer.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "core/json/number_text.h"
#include "core/json/scan.h"

namespace novat::json {
namespace {

// An upper estimate of the compact text's size (exact for strings without
// escapes), so the output grows at most once or twice.
std::size_t estimate_compact_size(const Value& v) {
  // An upper bound per kind: "false" takes 5 bytes, and the longest 64-bit integers take 20
  // ("18446744073709551615", or the minimum int64 with its sign). Containers add 2 brackets plus 1
  // per element for a comma. Object members add 4 per name, for its quotes, the colon and the
  // comma.
  switch (v.kind()) {
    case Kind::kNull:
    case Kind::kBool:
      return 5;
    case Kind::kUnsigned:
    case Kind::kNegative:
      return 20;
    case Kind::kFloat:
      return 24;
    case Kind::kString:
      return v.as_string().size() + 2;
    case Kind::kArray: {
      std::size_t n = 2;
      for (const Value& item : v.as_array()) n += estimate_compact_size(item) + 1;
      return n;
    }
    case Kind::kObject: {
      std::size_t n = 2;
      for (const Member& m : v.as_object()) n += m.name.size() + 4 + estimate_compact_size(m.value);
      return n;
    }
  }
  return 0;
}

// A large output buffer is fresh memory that is written once from start to
// end; asking for transparent huge pages spares most of the page faults of
// first touch. Advice only: nothing changes when the kernel declines.
void advise_huge_pages(std::string& buffer) {
  // With 2 MiB pages, only buffers of at least 8 MiB are advised. first rounds the start up and
  // last rounds the end of capacity down, so only whole aligned pages inside the block are named.
  // The result of madvise is ignored.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (buffer.capacity() < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

template <typename Int>
void append_integer(std::string& out, Int n) {
  // 24 bytes hold the longest 64-bit integer (20 characters), so to_chars cannot run out of room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

void append_indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

// Empty containers stay "[]" or "{}". Otherwise each element goes on its own line at indent
// 2*(depth+1) and the closer on a line at depth: [1,[]] at depth 0 becomes "[\n  1,\n  []\n]".
// Scalars go through the compact writer, so both layouts spell numbers and strings alike.
void write_pretty(std::string& out, const Value& v, std::size_t depth) {
  switch (v.kind()) {
    case Kind::kArray: {
      const Array& items = v.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += '\n';
        append_indent(out, depth + 1);
        write_pretty(out, items[i], depth + 1);
      }
      out += '\n';
      append_indent(out, depth);
      out += ']';
      return;
    }
    case Kind::kObject: {
      const Object& obj = v.as_object();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const Member& m : obj) {
        if (!first) out += ',';
        first = false;
        out += '\n';
        append_indent(out, depth + 1);
        write_json_string(out, m.name);
        out += ": ";
        write_pretty(out, m.value, depth + 1);
      }
      out += '\n';
      append_indent(out, depth);
      out += '}';
      return;
    }
    default:
      write_sorted_compact(out, v);
  }
}

// Appends text to a string, or only counts it.
struct AppendSink {
  std::string& out;
  void text(const char* p, std::size_t n) { out.append(p, n); }
  void byte(char c) { out.push_back(c); }
  void line(std::size_t depth) {
    out.push_back('\n');
    append_indent(out, depth);
  }
};
// Adds exactly what AppendSink would append, so pretty_compact_size equals the length of the
// write_pretty_compact output.
struct CountSink {
  std::size_t n = 0;
  void text(const char*, std::size_t len) { n += len; }
  void byte(char) { ++n; }
  void line(std::size_t depth) { n += 1 + 2 * depth; }
};

// The pretty layout of sorted compact text: it has no whitespace and no raw
// control characters, so outside strings every byte is either structure or
// part of a number or literal.
template <typename Sink>
void pretty_from_compact(Sink& sink, std::string_view compact, std::size_t depth) {
  const char* p = compact.data();
  const char* const end = p + compact.size();
  while (p < end) {
    const char c = *p;
    switch (c) {
      case '"': {
        const char* q = p + 1;
        for (;;) {
          q += detail::plain_run(q, static_cast<std::size_t>(end - q), false);
          if (*q == '"') break;
          q += *q == '\\' ? 2 : 1;  // an escape, or a byte the run stops at
        }
        ++q;
        sink.text(p, static_cast<std::size_t>(q - p));
        p = q;
        continue;
      }
      case '{':
      case '[':
        // An empty container is passed on whole, with no line break inside, matching write_pretty.
        if (p + 1 < end && (p[1] == '}' || p[1] == ']')) {
          sink.text(p, 2);
          p += 2;
          continue;
        }
        sink.byte(c);
        // depth rises before the line break, so members sit one level deeper than the opener.
        sink.line(++depth);
        break;
      case '}':
      case ']':
        // depth falls before the line break, so the closer lines up with the line that opened it.
        sink.line(--depth);
        sink.byte(c);
        break;
      case ',':
        sink.byte(',');
        sink.line(depth);
        break;
      case ':':
        sink.text(": ", 2);
        break;
      // A number or literal runs to the next comma or closer, since compact text has no
      // whitespace. Strings and openers are handled above.
      default: {
        const char* q = p + 1;
        while (q < end && *q != ',' && *q != '}' && *q != ']') ++q;
        sink.text(p, static_cast<std::size_t>(q - p));
        p = q;
        continue;
      }
    }
    ++p;
  }
}

}  // namespace

void write_pretty_compact(std::string& out, std::string_view compact, std::size_t depth) {
  AppendSink sink{out};
  pretty_from_compact(sink, compact, depth);
}

std::size_t pretty_compact_size(std::string_view compact, std::size_t depth) {
  CountSink sink;
  pretty_from_compact(sink, compact, depth);
  return sink.n;
}

// put receives pieces of at least piece_bytes bytes, except the last one. A piece can overshoot by
// one append, such as a long string. Once put fails, flush stops calling it, the rest is laid out
// and dropped, and that first failure is returned.
Status write_pretty_compact_pieces(std::string_view compact, std::size_t depth, std::size_t piece_bytes,
                                   const std::function<Status(std::string_view)>& put) {
  // Gathers the text and hands it on whenever a piece is full; after a
  // failure the rest is laid out and dropped.
  struct PieceSink {
    std::string piece;
    std::size_t piece_bytes;
    const std::function<Status(std::string_view)>& put;
    Status status;

    void flush() {
      if (status && !piece.empty()) status = put(piece);
      piece.clear();
    }
    void after_append() {
      if (piece.size() >= piece_bytes) flush();
    }
    void text(const char* p, std::size_t n) {
      piece.append(p, n);
      after_append();
    }
    void byte(char c) {
      piece.push_back(c);
      after_append();
    }
    void line(std::size_t at_depth) {
      piece.push_back('\n');
      append_indent(piece, at_depth);
      after_append();
    }
  };
  PieceSink sink{std::string(), piece_bytes, put, {}};
  // The 64 spare bytes absorb the usual overshoot of one append past piece_bytes.
  sink.piece.reserve(piece_bytes + 64);
  pretty_from_compact(sink, compact, depth);
  sink.flush();
  return sink.status;
}

// to_chars in scientific form without a precision gives the shortest text that reads back to d.
// For -0.00012 that is "-1.2e-04", which yields negative, digits "12", count 2 and exponent -4.
// from_chars rejects a leading '+', so it is skipped.
ShortestDecimal shortest_decimal(double d) {
  // Scientific form of the shortest round trip: [-]d[.ddd]e(+|-)xx
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  ShortestDecimal out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  // Strip trailing zeros (the shortest form has none, kept for safety).
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  ++p;  // 'e'
  int exp = 0;
  std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exp);
  out.exponent = exp;
  return out;
}

// Plain runs are copied whole. Each byte a run stops at is written by append_written_char. The
// reserve is exact when nothing needs escaping.
void write_json_string(std::string& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size() + 2);
  out += '"';
  std::size_t i = 0;
  for (;;) {
    const std::size_t run = detail::plain_run(utf8.data() + i, utf8.size() - i, false);
    out.append(utf8.data() + i, run);
    i += run;
    if (i >= utf8.size()) break;
    detail::append_written_char(out, static_cast<unsigned char>(utf8[i++]));
  }
  out += '"';
}

// Mirrors write_json_string but only counts. Each escaped byte is written to a small temporary to
// learn its length.
std::size_t json_string_size(std::string_view utf8) {
  std::size_t size = 2;
  std::size_t i = 0;
  for (;;) {
    const std::size_t run = detail::plain_run(utf8.data() + i, utf8.size() - i, false);
    size += run;
    i += run;
    if (i >= utf8.size()) return size;
    std::string escaped;  // a few bytes: held in place
    detail::append_written_char(escaped, static_cast<unsigned char>(utf8[i++]));
    size += escaped.size();
  }
}

// Zero is handled first so that -0.0 keeps its sign. Every result has a '.' or an exponent, so a
// float never reads as an integer.
void write_float(std::string& out, double d) {
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  const ShortestDecimal s = shortest_decimal(d);
  if (s.negative) out += '-';
  const int n = s.count;
  const int e = s.exponent;
  // Fixed notation for exponents -5 through 15. 100.0 (digits "1", e=2) takes the last branch: "1"
  // + "00" + ".0". 1.5 (digits "15", e=0) splits as "1.5". 0.00012 (e=-4) gives "0." + "000" +
  // "12".
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-e - 1), '0');
      out.append(s.digits, static_cast<std::size_t>(n));
    } else if (e < n - 1) {
      out.append(s.digits, static_cast<std::size_t>(e + 1));
      out += '.';
      out.append(s.digits + e + 1, static_cast<std::size_t>(n - e - 1));
    } else {
      out.append(s.digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(e - n + 1), '0');
      out += ".0";
    }
    return;
  }
  // Outside that range: 1e16 gives "1e+16" and 1.25e-7 gives "1.25e-7". The exponent has no
  // leading zeros.
  out += s.digits[0];
  if (n > 1) {
    out += '.';
    out.append(s.digits + 1, static_cast<std::size_t>(n - 1));
  }
  out += e >= 0 ? "e+" : "e-";
  append_integer(out, e >= 0 ? e : -e);
}

void write_sorted_compact(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::kUnsigned:
      append_integer(out, v.as_unsigned());
      return;
    case Kind::kNegative:
      append_integer(out, v.as_negative());
      return;
    case Kind::kFloat:
      write_float(out, v.as_float());
      return;
    case Kind::kString:
      write_json_string(out, v.as_string());
      return;
    case Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_sorted_compact(out, item);
      }
      out += ']';
      return;
    }
    case Kind::kObject: {
      out += '{';
      bool first = true;
      // Members come out in the order Object keeps, ascending by name bytes, which is what makes
      // this text sorted.
      for (const Member& m : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, m.name);
        out += ':';
        write_sorted_compact(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

std::string sorted_compact_json(const Value& value) {
  std::string out;
  // The reserve comes before the advice, since advise_huge_pages measures capacity and an empty
  // string would have none.
  out.reserve(estimate_compact_size(value));
  advise_huge_pages(out);
  write_sorted_compact(out, value);
  return out;
}

std::string pretty_json(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

// At top level nothing is added. In an object, key() already wrote the comma and indentation. In
// an array, the separator and a line at the current stack depth come first.
void Writer::before_value() {
  if (stack_.empty()) return;
  Frame& top = stack_.back();
  if (top.is_object) {
    assert(after_key_ && "a member value needs a key first");
    after_key_ = false;
    return;
  }
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == Style::kPretty) {
    out_ += '\n';
    append_indent(out_, stack_.size());
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back(Frame{true, true});
  return *this;
}

// Popping first makes the indentation that of the line holding the opener. An empty object closes
// right after "{" as "{}".
Writer& Writer::end_object() {
  assert(!stack_.empty() && stack_.back().is_object && !after_key_);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (style_ == Style::kPretty && !empty) {
    out_ += '\n';
    append_indent(out_, stack_.size());
  }
  out_ += '}';
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(Frame{false, true});
  return *this;
}

Writer& Writer::end_array() {
  assert(!stack_.empty() && !stack_.back().is_object);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (style_ == Style::kPretty && !empty) {
    out_ += '\n';
    append_indent(out_, stack_.size());
  }
  out_ += ']';
  return *this;
}

// Requires an open object with no key pending. The comma, line break and indentation go here
// rather than before the value.
Writer& Writer::key(std::string_view name) {
  assert(!stack_.empty() && stack_.back().is_object && !after_key_);
  Frame& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (style_ == Style::kPretty) {
    out_ += '\n';
    append_indent(out_, stack_.size());
  }
  write_json_string(out_, name);
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::u64(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::i64(std::int64_t n) {
  before_value();
  append_integer(out_, n);
  return *this;
}

Writer& Writer::number(double d) {
  before_value();
  write_float(out_, d);
  return *this;
}

Writer& Writer::string(std::string_view utf8) {
  before_value();
  write_json_string(out_, utf8);
  return *this;
}

// The caller answers for compact being sorted compact text. In pretty style it is laid out at the
// current stack depth, so it indents like a nested value().
Writer& Writer::compact_text(std::string_view compact) {
  before_value();
  if (style_ == Style::kPretty) {
    write_pretty_compact(out_, compact, stack_.size());
  } else {
    out_.append(compact);
  }
  return *this;
}

// The depth is stack_.size(), so a nested tree's lines indent relative to the open containers
// around it.
Writer& Writer::value(const Value& v) {
  before_value();
  if (style_ == Style::kPretty) {
    write_pretty(out_, v, stack_.size());
  } else {
    write_sorted_compact(out_, v);
  }
  return *this;
}

}  // namespace novat::json
