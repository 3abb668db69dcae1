// The strict JSON reader (RFC 8259) over raw bytes.
//
// Two ways to use it:
//   - parse(bytes) reads one whole document into a generic Value;
//   - a Reader pulls values one at a time, which is what typed record readers
//     are built from (see record.h for the declarative field lists).
//
// Strictness: the input must be UTF-8 (validated, including inside strings;
// no byte-order mark), strings may not contain raw control characters,
// \u escapes must pair surrogates, numbers follow the RFC 8259 grammar and
// must fit binary64, and only whitespace (space, tab, line feed, carriage
// return) may follow the top-level value. Nesting deeper than kMaxDepth arrays
// and objects is refused with "recursion limit exceeded", so hostile input
// cannot exhaust the stack.
//
// Numbers: an integer without fraction and exponent that fits std::uint64_t is
// held as kUnsigned; a negative one that fits std::int64_t as kNegative; every
// other number (fraction, exponent, too large, or "-0") as the nearest binary64
// value. A number beyond the binary64 range is an error ("number out of
// range"); one too small to represent becomes zero.
//
// Every failure message ends with " at line {} column {}": the 1-based line,
// and the 1-based byte column of the character where the fault was found
// (one past the last byte for a fault at the end of the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"

namespace novat::json {

class Reader;
struct Variant;  // record.h

// One member of a record for Reader::read_object: its name, whether it must be
// present, and how to read its value. Build fields with the helpers of
// record.h (required, optional, nullable).
struct Field {
  std::string_view name;
  bool required = false;
  std::function<Status(Reader&)> read;
};

// Arrays and objects may nest this deep; one more level is refused. A reader
// of a document that wraps such values (a manifest around its extras) allows
// the levels it adds on top.
inline constexpr int kMaxDepth = 128;

// Parses `bytes` as exactly one JSON value with optional surrounding
// whitespace, nesting at most `max_depth` arrays and objects. Of two object
// members with the same name the later one wins.
// Failure: an Error whose message is the fault and its position, e.g.
// "trailing characters at line 1 column 3", or "out of memory".
[[nodiscard]] Result<Value> parse(std::string_view bytes, int max_depth = kMaxDepth);

// A cursor over one JSON document that reads values on demand.
//
// Each read_* call consumes exactly one value (after skipping whitespace) or
// fails. A failure message already carries its position; once a call has
// failed the reader should be dropped. Type faults are worded after the value
// found and the thing expected:
//   "invalid type: integer `5`, expected a string"
//   "invalid type: null, expected a string"
//   "invalid value: integer `-1`, expected u64"
//   "invalid type: floating point `1.5`, expected u64"
//
// Typical use (see record.h for read_object):
//   Reader r(bytes);
//   std::string name;
//   auto st = r.read_object({required("name", name)});
//   if (st) st = r.finish();
class Reader {
 public:
  // Reads a value of one member or element; the callback consumes it.
  using ReadFn = std::function<Status(Reader&)>;
  // Called for each member of a map with its name; the callback consumes the
  // member's value.
  using MemberFn = std::function<Status(std::string name, Reader&)>;

  // `bytes` must outlive the reader. Arrays and objects may nest
  // `max_depth` deep.
  explicit Reader(std::string_view bytes, int max_depth = kMaxDepth) : in_(bytes), max_depth_(max_depth) {}

  // The kind of the next value, judged from its first byte without consuming
  // it: kNull, kBool, kString, kArray, kObject, or kUnsigned for any number.
  // Fails at end of input or on a byte that cannot start a value.
  [[nodiscard]] Result<Kind> peek_kind();
  // True when the next value is the literal null; does not consume it.
  [[nodiscard]] bool next_is_null();

  // Scalars. Each fails with a type fault when the next value has another
  // type; the value is then not consumed.
  [[nodiscard]] Result<std::string> read_string();
  [[nodiscard]] Result<std::uint64_t> read_u64();
  [[nodiscard]] Result<bool> read_bool();
  // Consumes the literal null.
  [[nodiscard]] Status read_null();

  // Reads the next value whatever its type as a generic Value.
  [[nodiscard]] Result<Value> read_value();
  // Reads the next value whatever its type and appends its sorted compact
  // form (writer.h) to `out`: object members in ascending byte order of their
  // names, of two equal names the later one kept, numbers and strings as the
  // writers write them. Accepts and refuses exactly what read_value does,
  // with the same faults at the same positions. With `unsorted`, objects
  // whose members come out of order are left so and their offsets in `out`
  // are added to it instead, for detail::sort_compact_objects to put in order
  // later (once the input can be released first).
  [[nodiscard]] Status read_compact(std::string& out, std::vector<std::size_t>* unsorted = nullptr);
  // Checks the syntax of the next value, and nothing beyond it (a lone
  // surrogate escape or a number too large for binary64 pass), and discards
  // it. See strict_check.h.
  [[nodiscard]] Status skip_value();

  // Reads an object as a record described by `fields`. Members are matched
  // by name in any order; each matched member's value is read by its field's
  // callback; members with other names are syntax-checked and skipped.
  // Faults: "missing field `{}`" (the first missing required field in the
  // order of `fields`, positioned at the closing brace), "duplicate field
  // `{}`" (a field's name seen twice), type faults from the callbacks, and
  // "invalid type: ..., expected <expected>" when the value is not an object.
  [[nodiscard]] Status read_object(std::initializer_list<Field> fields,
                                   std::string_view expected = "a map");
  [[nodiscard]] Status read_object(std::span<const Field> fields,
                                   std::string_view expected = "a map");

  // Reads an object whose every member value is consumed by `on_member`, in
  // document order, with its name. Repeated names are passed on as they come
  // (a map keeping the later one simply assigns). `expected` names the
  // expected type in a type fault ("a map" unless told).
  [[nodiscard]] Status read_map(const MemberFn& on_member, std::string_view expected = "a map");
  // Reads an array, `on_element` consuming each element in order.
  [[nodiscard]] Status read_array(const ReadFn& on_element,
                                  std::string_view expected = "a sequence");

  // After the top-level value: succeeds when only whitespace remains,
  // otherwise fails with "trailing characters".
  [[nodiscard]] Status finish();

  // A fault at the current position: `message` + " at line {} column {}".
  [[nodiscard]] Error error_here(std::string_view message);
  // A type fault for the next (unconsumed) value:
  // "invalid type: <what was found>, expected <expected>" at its position.
  [[nodiscard]] Error type_error(std::string_view expected);

  // Byte offset of the cursor in the input.
  std::size_t offset() const { return pos_; }

 private:
  [[nodiscard]] Error error_at(std::size_t offset, std::string_view message) const;
  void skip_whitespace();
  [[nodiscard]] Status enter();
  void leave() { --depth_; }
  [[nodiscard]] Status expect_start(char open, std::string_view expected);
  [[nodiscard]] Status parse_string_into(std::string& out);
  // Scans the string at the cursor, appending its decoded content, or when
  // kWritten its written form (quotes and escapes as the writers make them).
  template <bool kWritten>
  [[nodiscard]] Status scan_string(std::string& out);
  [[nodiscard]] Status compact_into(std::string& out);
  std::vector<std::size_t>* unsorted_ = nullptr;
  [[nodiscard]] Result<Value> parse_number();
  [[nodiscard]] Status parse_into(Value& out);
  [[nodiscard]] Status parse_literal(std::string_view word);
  // Positions the cursor on the next member's value (name in `key`, its
  // offset in key_offset_) and returns true, or consumes the closing brace
  // (its offset in close_offset_) and returns false.
  [[nodiscard]] Result<bool> next_member(bool first, std::string& key);
  // Positions the cursor on the next element, or consumes the closing bracket.
  [[nodiscard]] Result<bool> next_element(bool first);
  [[nodiscard]] Result<std::string> describe_next();

  std::string_view in_;
  std::size_t pos_ = 0;
  int max_depth_;
  int depth_ = 0;
  std::size_t key_offset_ = 0;
  std::size_t close_offset_ = 0;
  // Scratch lists for read_value, one per nesting depth.
  std::vector<std::vector<Value>> value_scratch_;
  std::vector<std::vector<Member>> member_scratch_;
  // For read_compact, per nesting depth: the name being read and the one
  // before it, to see whether an object's members come in ascending order.
  struct KeyPair {
    std::string key;
    std::string previous;
  };
  std::vector<KeyPair> key_scratch_;

  friend Result<std::size_t> read_enum(Reader&, std::span<const Variant>,
                                       const std::function<Status(Reader&)>&);
};

}  // namespace novat::json
