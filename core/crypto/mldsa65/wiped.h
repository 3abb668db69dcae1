// A value holding secret material (polynomials, byte buffers) that overwrites
// itself when it goes out of scope, on every path out of the function.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/crypto/secret.h"

namespace novat::mldsa65 {

// Overwrites `size` bytes with zeros in a way the compiler may not drop as a
// dead store: a plain memset (which runs at full vector width, unlike a
// byte-wise cleanse loop; the buffers here are kilobytes and wiped many times
// per signature) followed by a barrier that claims to read the memory.
inline void wipe_fast(void* data, std::size_t size) {
  std::memset(data, 0, size);
#if defined(__GNUC__)
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  secure_wipe(data, size);
#endif
}

template <typename T>
class Wiped {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Wiped() : value_{} {}
  ~Wiped() { wipe_fast(&value_, sizeof(T)); }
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
