// A JSON value held as its sorted compact text: one contiguous block of bytes
// that is at once the form that is hashed and signed and the source of the
// pretty form that is written (Writer::compact_text lays it out).
//
// A document read with parse_compact() goes from its bytes straight into this
// form: no tree of nodes is built, so a large value costs about the size of
// its compact text. Reading back into a tree (to_value) is for callers that
// need to look inside.
//
//   Result<CompactValue> extras = parse_compact(R"({"b": 1, "a": [1.0, null]})");
//   extras->text()  ==  R"({"a":[1.0,null],"b":1})"
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/value.h"

namespace novat::json {

class CompactValue {
 public:
  // null
  CompactValue() : text_("null") {}
  // The sorted compact form of `value`. Implicit, so a Value can stand where
  // a CompactValue is expected.
  CompactValue(const Value& value);  // NOLINT

  // The sorted compact text, e.g. {"a":[1.0,null],"b":1}.
  std::string_view text() const { return text_; }

  // Hands the text over, its block with it; the value is left null.
  [[nodiscard]] std::string take_text() && {
    std::string text = std::move(text_);
    text_ = "null";
    return text;
  }

  // The value as a tree (parsed back from the text; a held text always reads).
  [[nodiscard]] Value to_value() const;

  // Equal texts hold equal values and the other way round: the sorted compact
  // form tells every two different values apart.
  friend bool operator==(const CompactValue& a, const CompactValue& b) { return a.text_ == b.text_; }
  friend std::ostream& operator<<(std::ostream& os, const CompactValue& v);

 private:
  friend Result<CompactValue> parse_compact(std::string bytes);
  friend class CompactBuilder;
  explicit CompactValue(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// Parses `bytes` as exactly one JSON value with optional surrounding
// whitespace, like parse() (the same faults at the same positions; of two
// members with the same name the later one wins), into its sorted compact
// form. The input is released as soon as it has been read, before objects
// whose members came out of order are sorted. Running out of memory is the
// fault "out of memory".
[[nodiscard]] Result<CompactValue> parse_compact(std::string bytes);

// Builds a CompactValue from text its caller writes in sorted compact form,
// for readers that turn a typed record straight into compact text. The
// caller appends to text() and answers for its form; take() hands the result
// over.
class CompactBuilder {
 public:
  std::string& text() { return text_; }
  [[nodiscard]] CompactValue take() && { return CompactValue(std::move(text_)); }

 private:
  std::string text_;
};

namespace detail {

// Puts the members of the object that opens at offset `open` of `text`
// (sorted compact text but for the member order) into ascending byte order of
// their names, keeping the later of two members with one name. Returns the
// number of members kept.
std::size_t sort_compact_members(std::string& text, std::size_t open);

// sort_compact_members for each object at `opens` (as collected by
// Reader::read_compact), inner objects before the ones holding them.
void sort_compact_objects(std::string& text, std::vector<std::size_t> opens);

}  // namespace detail
}  // namespace novat::json
