#include "core/json/value.h"

#include <algorithm>
#include <cmath>

namespace novat::json {
namespace {

bool name_less(const Member& m, std::string_view name) { return std::string_view(m.name) < name; }

// Sorts by name and keeps, for each name, the member that came last.
void sort_unique_last_wins(std::vector<Member>& members) {
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (out > 0 && members[out - 1].name == members[i].name) {
      members[out - 1].value = std::move(members[i].value);
    } else {
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
  }
  members.resize(out);
}

}  // namespace

Object::Object() = default;
Object::~Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;

Object::Object(std::initializer_list<Member> members) : members_(members) {
  sort_unique_last_wins(members_);
}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
  bool sorted_unique = true;
  for (std::size_t i = 1; i < members_.size() && sorted_unique; ++i) {
    sorted_unique = members_[i - 1].name < members_[i].name;
  }
  if (!sorted_unique) sort_unique_last_wins(members_);
}

Value& Object::insert_or_assign(std::string name, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(name), name_less);
  if (it != members_.end() && it->name == name) {
    it->value = std::move(value);
    return it->value;
  }
  it = members_.insert(it, Member{std::move(name), std::move(value)});
  return it->value;
}

const Value* Object::find(std::string_view name) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, name_less);
  if (it != members_.end() && it->name == name) return &it->value;
  return nullptr;
}

Value* Object::find(std::string_view name) {
  return const_cast<Value*>(std::as_const(*this).find(name));
}

bool Object::erase(std::string_view name) {
  auto it = std::lower_bound(members_.begin(), members_.end(), name, name_less);
  if (it == members_.end() || it->name != name) return false;
  members_.erase(it);
  return true;
}

std::size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }
Object::const_iterator Object::begin() const { return members_.begin(); }
Object::const_iterator Object::end() const { return members_.end(); }

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(double d) {
  if (std::isfinite(d)) v_ = d;
}

double Value::to_double() const {
  switch (kind()) {
    case Kind::kUnsigned:
      return static_cast<double>(as_unsigned());
    case Kind::kNegative:
      return static_cast<double>(as_negative());
    default:
      return as_float();
  }
}

const Value* Value::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  return as_object().find(name);
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Kind::kFloat) {
    const double x = a.as_float();
    const double y = b.as_float();
    return x == y && std::signbit(x) == std::signbit(y);
  }
  return a.v_ == b.v_;
}

}  // namespace novat::json
