// A value holding secret material (polynomials, byte buffers) that overwrites
// itself when it goes out of scope, on every path out of the function.
#pragma once

#include <type_traits>

#include "core/crypto/secret.h"

namespace novat::mldsa65 {

template <typename T>
class Wiped {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Wiped() : value_{} {}
  ~Wiped() { secure_wipe(&value_, sizeof(T)); }
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;

  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_;
};

}  // namespace novat::mldsa65
