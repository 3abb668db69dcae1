#include "core/json/canonical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "core/json/number_text.h"
#include "core/json/writer.h"

namespace novat::json {
namespace {

// The UTF-16 code units of a UTF-8 name, or nothing when it is not valid
// UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::u16string> utf16_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto cont = [&](std::size_t j) -> int {
    if (j >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[j]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 1;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1Fu;
      len = 2;
      min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0Fu;
      len = 3;
      min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07u;
      len = 4;
      min = 0x10000;
    } else {
      return std::nullopt;
    }
    for (std::size_t j = 1; j < len; ++j) {
      const int c = cont(i + j);
      if (c < 0) return std::nullopt;
      cp = (cp << 6) | static_cast<std::uint32_t>(c);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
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
