// Storage for secret bytes (seeds, expanded keys, temporaries derived from them)
// that wipes itself when it goes out of scope. Copying is deleted so that no
// stray copy outlives the owner; wiping goes through OPENSSL_cleanse, which the
// optimiser cannot remove.
//
// Long-lived secrets (seed files read whole, the expanded ML-DSA-65 key) live
// in pages of their own that core dumps leave out; short-lived temporaries
// on the stack (SecretArray) are only wiped. guard_process_secrets() makes the
// whole process leave no core dump while a command holds secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/crypto.h>

#include "core/error.h"
#include "core/io/secret_memory.h"

namespace novat {

inline void secure_wipe(void* data, std::size_t size) {
  if (size != 0) OPENSSL_cleanse(data, size);
}

template <typename T>
inline void secure_wipe(std::span<T> s) {
  secure_wipe(s.data(), s.size_bytes());
}

// A fixed-size secret buffer.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> src) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = src[i];
  }
  ~SecretArray() { secure_wipe(bytes_.data(), N); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    bytes_ = other.bytes_;
    other.wipe();
    return *this;
  }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  void wipe() { secure_wipe(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// Makes this process keep its secrets to itself for the rest of its life: it
// becomes non-dumpable (no core file, no inspection by other processes of the
// same user). This covers what the excluded pages below cannot, such as the
// Ed25519 key inside OpenSSL's key object and temporaries on the stack.
// Commands call this before they read or make the first secret.
// Failure: "keep secrets out of core dumps" over the operating system's error.
[[nodiscard]] Status guard_process_secrets();

// An allocator for containers of secret bytes: memory in pages that core
// dumps leave out, wiped before it is given back.
template <typename T>
struct DumpExcludedAllocator {
  using value_type = T;
  DumpExcludedAllocator() = default;
  template <typename U>
  DumpExcludedAllocator(const DumpExcludedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(io::allocate_dump_excluded(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    io::free_dump_excluded(p, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const DumpExcludedAllocator<U>&) const noexcept {
    return true;
  }
};

// A fixed-size secret in pages that core dumps leave out, for secrets that
// live as long as a key does. Moving hands the pages over; a moved-from box
// reads as N zero bytes.
template <std::size_t N>
class SecretBox {
 public:
  SecretBox() : bytes_(static_cast<std::uint8_t*>(io::allocate_dump_excluded(N))) {}
  explicit SecretBox(std::span<const std::uint8_t, N> src) : SecretBox() {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = src[i];
  }
  ~SecretBox() { release(); }
  SecretBox(const SecretBox&) = delete;
  SecretBox& operator=(const SecretBox&) = delete;
  SecretBox(SecretBox&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
  SecretBox& operator=(SecretBox&& other) noexcept {
    if (this != &other) {
      release();
      bytes_ = other.bytes_;
      other.bytes_ = nullptr;
    }
    return *this;
  }

  static constexpr std::size_t size() { return N; }
  std::span<const std::uint8_t, N> span() const {
    static constexpr std::array<std::uint8_t, N> kZeros{};
    if (bytes_ == nullptr) return kZeros;
    return std::span<const std::uint8_t, N>(bytes_, N);
  }

 private:
  void release() noexcept {
    if (bytes_ == nullptr) return;
    secure_wipe(bytes_, N);
    io::free_dump_excluded(bytes_, N);
    bytes_ = nullptr;
  }
  std::uint8_t* bytes_;
};

// A secret byte string of any length (for example a seed file's content), in
// pages that core dumps leave out.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {
    secure_wipe(bytes.data(), bytes.capacity());
  }
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~SecretBytes() { wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    return *this;
  }

  std::span<const std::uint8_t> span() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  void wipe() {
    // Wipe the whole capacity: a shrinking resize may have left secret bytes behind.
    secure_wipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }

 private:
  std::vector<std::uint8_t, DumpExcludedAllocator<std::uint8_t>> bytes_;
};

}  // namespace novat
