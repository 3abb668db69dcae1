// The in-memory JSON value of the tool.
//
// A value is one of: null, a boolean, a number, a string, an array or an object.
// A number keeps the form it was made in: an unsigned 64-bit integer, a negative
// signed 64-bit integer, or a finite binary64 value (never NaN or infinity).
// Strings hold valid UTF-8. An object holds unique member names in ascending
// byte order of their UTF-8 bytes, whatever order they were inserted in; that
// order is also the order every writer emits them in.
//
// Values are plain data: copyable, cheap to move, compared with ==.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace novat::json {

class Value;
struct Member;

// The kinds a value can have. The three number kinds are distinct: the integer
// 5 (kUnsigned) and the float 5.0 (kFloat) are different values and are
// written differently.
enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kUnsigned,  // std::uint64_t
  kNegative,  // std::int64_t, always < 0
  kFloat,     // finite double
  kString,
  kArray,
  kObject,
};

using Array = std::vector<Value>;

// Members of an object, unique by name and kept in ascending byte order of
// the names (a name that is a prefix of another sorts first).
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  // Special members are defined out of line: Member is incomplete here.
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  // Builds from members in any order; of two members with the same name the
  // later one wins.
  Object(std::initializer_list<Member> members);
  explicit Object(std::vector<Member> members);

  // Inserts `name` or replaces its value. Returns the stored value.
  Value& insert_or_assign(std::string name, Value value);
  // The value of `name`, or nullptr when absent.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  bool erase(std::string_view name);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  // Members in ascending byte order of their names.
  const std::vector<Member>& members() const { return members_; }

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  // null
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit by design
  Value(bool b) : v_(b) {}  // NOLINT
  // Any integer type except bool: non-negative values become kUnsigned,
  // negative ones kNegative.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) {
        v_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(n);
  }
  // A float. The caller must pass a finite number; non-finite input is held as
  // null (a JSON value cannot hold it).
  Value(double d);  // NOLINT
  Value(std::string s) : v_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(Array a) : v_(std::move(a)) {}  // NOLINT
  Value(Object o) : v_(std::move(o)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const {
    return kind() == Kind::kUnsigned || kind() == Kind::kNegative || kind() == Kind::kFloat;
  }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors; each requires the matching kind (checked by std::get).
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Any number converted to binary64 (integers beyond 2^53 round to nearest,
  // ties to even). Requires is_number().
  double to_double() const;

  // Object member lookup: nullptr when this is not an object or lacks `name`.
  const Value* find(std::string_view name) const;

  // Structural equality: same kind and same content. Floats compare by value
  // and sign, so 0.0 != -0.0; the integer 1 differs from the float 1.0.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

}  // namespace novat::json
