// Typed record reading on top of Reader: a record reader is a short list of
// fields, each naming a member and the variable it fills.
//
//   struct Entry { std::string name; std::uint64_t offset = 0; std::string note; };
//
//   Result<Entry> read_entry(std::string_view bytes) {
//     Entry e;
//     Status st = read_document(bytes, [&](Reader& r) {
//       return r.read_object({
//           required("name", e.name),
//           required("offset", e.offset),
//           optional("note", e.note),    // absent: keeps its default
//       });
//     });
//     if (!st) return fail(st.error());
//     return e;
//   }
//
// Nested records are fields whose callback calls read_object again; maps of
// name -> record use Reader::read_map; a member kept as a generic Value uses
// required/optional with a Value or nullable with std::optional<Value>.
//
// Faults carry the reader's position, for example
//   "missing field `offset` at line 1 column 17"
//   "duplicate field `name` at line 1 column 24"
//   "invalid type: integer `5`, expected a string at line 1 column 9"
//
// An answer that is best read leniently (a reply that may be anything) is read
// the same way, and any fault simply means "no parsed record":
//   std::optional<Reply> reply = ...; if (!st) reply.reset();
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace novat::json {

// A required member: missing -> "missing field `{}`"; wrong type -> type fault.
// A string member given as null is a type fault ("invalid type: null,
// expected a string").
[[nodiscard]] Field required(std::string_view name, std::string& out);
[[nodiscard]] Field required(std::string_view name, std::uint64_t& out);
[[nodiscard]] Field required(std::string_view name, bool& out);
// Any JSON value, taken unchanged (null included).
[[nodiscard]] Field required(std::string_view name, Value& out);
// A member read by a callback (nested record, map, array, enum).
[[nodiscard]] Field required(std::string_view name, std::function<Status(Reader&)> read);

// An optional member: when absent `out` keeps what it held; when present it
// must have the right type (null is a type fault for strings, numbers and
// booleans).
[[nodiscard]] Field optional(std::string_view name, std::string& out);
[[nodiscard]] Field optional(std::string_view name, std::uint64_t& out);
[[nodiscard]] Field optional(std::string_view name, bool& out);
[[nodiscard]] Field optional(std::string_view name, Value& out);
[[nodiscard]] Field optional(std::string_view name, std::function<Status(Reader&)> read);
// Optional members that record whether they were present.
[[nodiscard]] Field optional(std::string_view name, std::optional<std::string>& out);
[[nodiscard]] Field optional(std::string_view name, std::optional<std::uint64_t>& out);
[[nodiscard]] Field optional(std::string_view name, std::optional<bool>& out);

// A member where absent and null both mean "no value": `out` is reset for
// null and holds any other JSON value unchanged.
[[nodiscard]] Field nullable(std::string_view name, std::optional<Value>& out);

// Callbacks for the common map shapes, for use with Reader::read_map or as a
// field's reader: every member's value must be a string / is read by
// `read_entry`. Later members replace earlier ones with the same name.
[[nodiscard]] std::function<Status(Reader&)> string_map(std::map<std::string, std::string>& out);

// One alternative of an enumeration read by read_enum: a bare string `name`,
// or, when `has_payload`, an object with the single member `name` whose value
// is the payload.
struct Variant {
  std::string_view name;
  bool has_payload = false;
};

// Reads an enumeration whose alternatives are `variants` (in the order used in
// the fault message) and returns the index of the one found. For a payload
// alternative, `read_payload` consumes the member's value.
// Faults: "unknown variant `{}`, expected one of `a`, `b`, ..." for a name not
// in the list; "invalid type: unit variant, expected newtype variant" for a
// bare string naming a payload alternative; "invalid type: newtype variant,
// expected unit variant" for an object naming one without; "expected map with
// a single key" for an object with no member or more than one; type faults
// for anything else.
[[nodiscard]] Result<std::size_t> read_enum(Reader& r, std::span<const Variant> variants,
                                            const std::function<Status(Reader&)>& read_payload);

// Reads a whole document with `read` (which consumes the top-level value),
// then requires that only whitespace remains. Arrays and objects may nest
// `max_depth` deep. When the read fails on a text that is not JSON at all,
// the fault reported is the text's first syntax fault ("expected ident at
// line 1 column 2" for "nope"), not what the record reader made of it ("invalid
// type: null, ..."); see json::syntax_fault().
[[nodiscard]] Status read_document(std::string_view bytes,
                                   const std::function<Status(Reader&)>& read, int max_depth = kMaxDepth);

}  // namespace novat::json
