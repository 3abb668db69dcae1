// Writers of JSON text: the shared string escaping, the sorted compact form,
// the pretty form, and a streaming Writer for records whose members keep a
// fixed order of their own.
//
// Shared rules of every text written here:
//   - strings: only the quotation mark, the backslash and U+0000..U+001F are
//     escaped (\b \t \n \f \r short forms, the others as \u00xx with lower-case
//     hex); everything else, "/" and U+2028 included, is written as raw UTF-8;
//   - literals null, true, false; integers in plain decimal;
//   - floats: the shortest digits that read back as the same binary64 value,
//     in fixed notation for decimal exponents -5..15 ("1.0", "100.0",
//     "0.00001") and scientific notation otherwise ("1e-6", "1e+16"); zero is
//     "0.0" or "-0.0";
//   - object members of a Value in ascending byte order of their names.
//
// Sorted compact:  {"a":[true,null],"b":1}
// Pretty:          two spaces per level, "name": value, "{}" / "[]" when empty,
//                  no final line break:
//   {
//     "a": [
//       true
//     ],
//     "b": {}
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"

namespace novat::json {

// Appends `utf8` as a quoted JSON string. The input is taken to be valid UTF-8
// and is copied byte for byte apart from the escapes above.
void write_json_string(std::string& out, std::string_view utf8);

// The number of bytes write_json_string appends for `utf8`.
[[nodiscard]] std::size_t json_string_size(std::string_view utf8);

// Appends a float in the form described above. `d` must be finite.
void write_float(std::string& out, double d);

// The sorted compact form of `value`: no whitespace, members in ascending byte
// order. Cannot fail.
[[nodiscard]] std::string sorted_compact_json(const Value& value);
void write_sorted_compact(std::string& out, const Value& value);

// The pretty form of `value` (see above), no final line break.
[[nodiscard]] std::string pretty_json(const Value& value);

// Appends the pretty form, laid out at nesting depth `depth`, of the value
// whose sorted compact text is `compact` (as held by CompactValue). The
// result equals the pretty form of that value: only whitespace is added.
void write_pretty_compact(std::string& out, std::string_view compact, std::size_t depth);
// The number of bytes write_pretty_compact appends for the same arguments.
[[nodiscard]] std::size_t pretty_compact_size(std::string_view compact, std::size_t depth);
// The same text handed to `put` in pieces of about `piece_bytes`, so that a
// large value is written out without being held whole; the first failure
// `put` reports ends the writing and is returned.
[[nodiscard]] Status write_pretty_compact_pieces(std::string_view compact, std::size_t depth,
                                                 std::size_t piece_bytes,
                                                 const std::function<Status(std::string_view)>& put);

// Streams JSON text token by token, keeping the member order the caller
// writes. For the same content it produces exactly the bytes of
// sorted_compact_json (Style::kCompact) or pretty_json (Style::kPretty).
// Usage errors (a value where a name is due, unbalanced ends) are programming
// errors and are checked with assert in debug builds.
//
//   Writer w(Writer::Style::kPretty);
//   w.begin_object();
//   w.key("name").string("x");
//   w.key("extras").value(extras);   // sorted, laid out at this depth
//   w.end_object();
//   std::string text = std::move(w).take();
class Writer {
 public:
  enum class Style { kCompact, kPretty };

  explicit Writer(Style style = Style::kCompact) : style_(style) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The name of the next member; the member's value must follow.
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool b);
  Writer& u64(std::uint64_t n);
  Writer& i64(std::int64_t n);
  // A float by the float rule; `d` must be finite.
  Writer& number(double d);
  Writer& string(std::string_view utf8);
  // A whole Value: sorted compact, or pretty at the current depth.
  Writer& value(const Value& v);
  // A whole value given as its sorted compact text (CompactValue::text()):
  // copied, or laid out pretty at the current depth.
  Writer& compact_text(std::string_view compact);

  // Makes room for `bytes` of text in all, so a writer whose final size is
  // known fills one block.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The nesting depth at the current position (0 at the top level).
  std::size_t depth() const { return stack_.size(); }

  // The text written so far.
  const std::string& str() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();

  struct Frame {
    bool is_object;
    bool empty;
  };
  Style style_;
  std::string out_;
  std::vector<Frame> stack_;
  bool after_key_ = false;
};

}  // namespace novat::json
