#include "core/json/record.h"

#include <fmt/format.h>

#include "core/json/strict_check.h"
#include "core/text/display.h"

namespace novat::json {
namespace {

Status read_into(Reader& r, std::string& out) {
  auto v = r.read_string();
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}

Status read_into(Reader& r, std::uint64_t& out) {
  auto v = r.read_u64();
  if (!v) return fail(v.error());
  out = *v;
  return {};
}

Status read_into(Reader& r, bool& out) {
  auto v = r.read_bool();
  if (!v) return fail(v.error());
  out = *v;
  return {};
}

Status read_into(Reader& r, Value& out) {
  auto v = r.read_value();
  if (!v) return fail(v.error());
  out = std::move(*v);
  return {};
}

template <typename T>
Field make(std::string_view name, bool is_required, T& out) {
  return Field{name, is_required, [&out](Reader& r) { return read_into(r, out); }};
}

template <typename T>
Field make_optional(std::string_view name, std::optional<T>& out) {
  return Field{name, false, [&out](Reader& r) -> Status {
                 T value{};
                 if (auto st = read_into(r, value); !st) return st;
                 out = std::move(value);
                 return {};
               }};
}

}  // namespace

Field required(std::string_view name, std::string& out) { return make(name, true, out); }
Field required(std::string_view name, std::uint64_t& out) { return make(name, true, out); }
Field required(std::string_view name, bool& out) { return make(name, true, out); }
Field required(std::string_view name, Value& out) { return make(name, true, out); }
Field required(std::string_view name, std::function<Status(Reader&)> read) {
  return Field{name, true, std::move(read)};
}

Field optional(std::string_view name, std::string& out) { return make(name, false, out); }
Field optional(std::string_view name, std::uint64_t& out) { return make(name, false, out); }
Field optional(std::string_view name, bool& out) { return make(name, false, out); }
Field optional(std::string_view name, Value& out) { return make(name, false, out); }
Field optional(std::string_view name, std::function<Status(Reader&)> read) {
  return Field{name, false, std::move(read)};
}
Field optional(std::string_view name, std::optional<std::string>& out) {
  return make_optional(name, out);
}
Field optional(std::string_view name, std::optional<std::uint64_t>& out) {
  return make_optional(name, out);
}
Field optional(std::string_view name, std::optional<bool>& out) { return make_optional(name, out); }

Field nullable(std::string_view name, std::optional<Value>& out) {
  return Field{name, false, [&out](Reader& r) -> Status {
                 auto v = r.read_value();
                 if (!v) return fail(v.error());
                 if (v->is_null()) {
                   out.reset();
                 } else {
                   out = std::move(*v);
                 }
                 return {};
               }};
}

std::function<Status(Reader&)> string_map(std::map<std::string, std::string>& out) {
  return [&out](Reader& r) {
    return r.read_map([&out](std::string name, Reader& rr) -> Status {
      auto v = rr.read_string();
      if (!v) return fail(v.error());
      out.insert_or_assign(std::move(name), std::move(*v));
      return {};
    });
  };
}

Result<std::size_t> read_enum(Reader& r, std::span<const Variant> variants,
                              const std::function<Status(Reader&)>& read_payload) {
  auto find = [&](std::string_view name) {
    std::size_t i = 0;
    while (i < variants.size() && variants[i].name != name) ++i;
    return i;
  };
  auto unknown = [&](std::size_t offset, std::string_view name) {
    std::string expected;
    for (const Variant& v : variants) {
      if (!expected.empty()) expected += ", ";
      expected += fmt::format("`{}`", v.name);
    }
    return r.error_at(offset, fmt::format("unknown variant `{}`, expected one of {}", display::value(name), expected));
  };
  auto kind = r.peek_kind();
  if (!kind) return fail(kind.error());
  if (*kind == Kind::kString) {
    const std::size_t start = r.offset();
    auto name = r.read_string();
    if (!name) return fail(name.error());
    const std::size_t i = find(*name);
    if (i == variants.size()) return fail(unknown(start, *name));
    if (variants[i].has_payload) {
      return fail(r.error_at(start, "invalid type: unit variant, expected newtype variant"));
    }
    return i;
  }
  if (*kind != Kind::kObject) return fail(r.type_error("a string or a map with a single key"));
  if (auto st = r.expect_start('{', "a map"); !st) return fail(st.error());
  std::string key;
  auto more = r.next_member(true, key);
  if (!more) return fail(more.error());
  if (!*more) return fail(r.error_at(r.close_offset_, "expected map with a single key"));
  const std::size_t i = find(key);
  if (i == variants.size()) return fail(unknown(r.key_offset_, key));
  if (!variants[i].has_payload) {
    return fail(r.error_at(r.key_offset_, "invalid type: newtype variant, expected unit variant"));
  }
  if (auto st = read_payload(r); !st) return fail(st.error());
  more = r.next_member(false, key);
  if (!more) return fail(more.error());
  if (*more) return fail(r.error_at(r.key_offset_, "expected map with a single key"));
  r.leave();
  return i;
}

Status read_document(std::string_view bytes, const std::function<Status(Reader&)>& read, int max_depth) {
  Reader r(bytes, max_depth);
  Status st = read(r);
  if (st) st = r.finish();
  if (!st) {
    // A record reader judges a value's type by its first byte, so "nope"
    // would read as a null of the wrong type; the syntax fault comes first.
    if (std::optional<Error> syntax = syntax_fault(bytes, max_depth)) return fail(std::move(*syntax));
  }
  return st;
}

}  // namespace novat::json
