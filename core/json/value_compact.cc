#include "core/json/value_compact.h"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <ostream>
#include <vector>

#include "core/allocation_guard.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace novat::json {
namespace {

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// One byte of the decoded content of a written string (escapes as the writers
// make them), advancing `p`.
unsigned char next_decoded(const char*& p) {
  const char c = *p++;
  if (c != '\\') return static_cast<unsigned char>(c);
  const char e = *p++;
  switch (e) {
    case 'b':
      return '\b';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'f':
      return '\f';
    case 'r':
      return '\r';
    case 'u': {  // \u00xx: only control characters are written this way
      const int v = hex_digit(p[2]) * 16 + hex_digit(p[3]);
      p += 4;
      return static_cast<unsigned char>(v);
    }
    default:  // quotation mark, backslash
      return static_cast<unsigned char>(e);
  }
}

// Byte order of the decoded contents of two written strings (without their
// quotation marks).
bool decoded_less(std::string_view a, std::string_view b) {
  if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) return a < b;
  const char* p = a.data();
  const char* q = b.data();
  const char* pe = p + a.size();
  const char* qe = q + b.size();
  while (p < pe && q < qe) {
    const unsigned char x = next_decoded(p);
    const unsigned char y = next_decoded(q);
    if (x != y) return x < y;
  }
  return p == pe && q < qe;
}

// The offset just past the string that opens at `i` in compact text.
std::size_t string_end(std::string_view text, std::size_t i) {
  ++i;
  for (;;) {
    const char c = text[i];
    if (c == '"') return i + 1;
    i += c == '\\' ? 2 : 1;
  }
}

// The offset just past the value that starts at `i` in compact text.
std::size_t value_end(std::string_view text, std::size_t i) {
  std::size_t depth = 0;
  for (;;) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of an enclosing container
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
}

}  // namespace

CompactValue::CompactValue(const Value& value) : text_(sorted_compact_json(value)) {}

Value CompactValue::to_value() const {
  Result<Value> v = parse(text_);
  return v ? std::move(*v) : Value();
}

std::ostream& operator<<(std::ostream& os, const CompactValue& v) { return os << v.text_; }

Result<CompactValue> parse_compact(std::string bytes) {
  return guarded([&]() -> Result<CompactValue> {
    std::string text;
    std::vector<std::size_t> unsorted;
    {
      Reader r(bytes);
      // The compact form is rarely longer than its source; the part of this
      // block that stays unwritten is never touched and costs no memory.
      text.reserve(bytes.size() + 16);
      if (auto st = r.read_compact(text, &unsorted); !st) return fail(st.error());
      if (auto st = r.finish(); !st) return fail(st.error());
    }
    std::string().swap(bytes);
    if (!unsorted.empty()) detail::sort_compact_objects(text, std::move(unsorted));
    return CompactValue(std::move(text));
  });
}

namespace detail {

std::size_t sort_compact_members(std::string& text, std::size_t open) {
  struct Span {
    std::size_t start;     // the member's name
    std::size_t name_end;  // just past the name's closing quotation mark
    std::size_t end;       // just past the member's value
  };
  const std::string_view all(text);
  std::vector<Span> spans;
  std::size_t i = open + 1;
  while (all[i] != '}') {
    const std::size_t name_end = string_end(all, i);
    const std::size_t end = value_end(all, name_end + 1);
    spans.push_back(Span{i, name_end, end});
    i = all[end] == ',' ? end + 1 : end;
  }
  auto name_of = [&](const Span& s) { return all.substr(s.start + 1, s.name_end - s.start - 2); };
  std::stable_sort(spans.begin(), spans.end(),
                   [&](const Span& a, const Span& b) { return decoded_less(name_of(a), name_of(b)); });

  const std::size_t close = i;
  std::string sorted;
  sorted.reserve(close + 1 - open);
  sorted += '{';
  std::size_t kept = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    // Of a run of equal names the stable sort keeps document order: the last
    // one is the member that counts.
    if (k + 1 < spans.size() && name_of(spans[k]) == name_of(spans[k + 1])) continue;
    if (sorted.size() > 1) sorted += ',';
    sorted.append(all.substr(spans[k].start, spans[k].end - spans[k].start));
    ++kept;
  }
  sorted += '}';
  text.replace(open, close + 1 - open, sorted);
  return kept;
}

void sort_compact_objects(std::string& text, std::vector<std::size_t> opens) {
  // From the last opening to the first: sorting an object moves only text
  // after its own opening, so the offsets still to do stay valid.
  std::sort(opens.begin(), opens.end(), std::greater<>());
  for (std::size_t open : opens) sort_compact_members(text, open);
}

}  // namespace detail
}  // namespace novat::json
