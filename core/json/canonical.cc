#include "core/json/canonical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "core/json/number_text.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"

namespace novat::json {
namespace {

// The UTF-16 code units of a UTF-8 name, or nothing when it is not valid
// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::u16string> utf16_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Piece piece = utf8::piece_at(s, i);
    if (!piece.well_formed) return std::nullopt;
    std::uint32_t cp = piece.code_point;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += piece.length;
  }
  return out;
}

Status write_canonical(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kUnsigned:
    case Kind::kNegative:
    case Kind::kFloat: {
      const double d = v.to_double();
      if (!std::isfinite(d)) return fail("invalid float value");
      write_ecmascript_number(out, d);
      return {};
    }
    case Kind::kArray: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        if (auto st = write_canonical(out, item); !st) return st;
      }
      out += ']';
      return {};
    }
    case Kind::kObject: {
      struct Entry {
        std::u16string key;
        const Member* member;
      };
      std::vector<Entry> entries;
      entries.reserve(v.as_object().size());
      for (const Member& m : v.as_object()) {
        auto key = utf16_units(m.name);
        if (!key) return fail("invalid UTF-8 key");
        entries.push_back(Entry{std::move(*key), &m});
      }
      // Names are unique, so the order is total.
      std::sort(entries.begin(), entries.end(),
                [](const Entry& a, const Entry& b) { return a.key < b.key; });
      out += '{';
      bool first = true;
      for (const Entry& e : entries) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, e.member->name);
        out += ':';
        if (auto st = write_canonical(out, e.member->value); !st) return st;
      }
      out += '}';
      return {};
    }
    default:
      write_sorted_compact(out, v);
      return {};
  }
}

}  // namespace

void write_ecmascript_number(std::string& out, double d) {
  if (d == 0) {
    out += '0';
    return;
  }
  const ShortestDecimal s = shortest_decimal(d);
  if (s.negative) out += '-';
  const int k = s.count;
  const int n = s.exponent + 1;
  if (k <= n && n <= 21) {
    out.append(s.digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(s.digits, static_cast<std::size_t>(n));
    out += '.';
    out.append(s.digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(s.digits, static_cast<std::size_t>(k));
  } else {
    out += s.digits[0];
    if (k > 1) {
      out += '.';
      out.append(s.digits + 1, static_cast<std::size_t>(k - 1));
    }
    const int e = n - 1;
    out += e >= 0 ? "e+" : "e-";
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, e >= 0 ? e : -e);
    out.append(buf, res.ptr);
  }
}

Result<std::string> canonical_json(const Value& value) {
  std::string out;
  if (auto st = write_canonical(out, value); !st) return fail(st.error());
  return out;
}

}  // namespace novat::json
