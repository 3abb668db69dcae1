// SHA-256 and SHA-512 (FIPS 180-4) through OpenSSL's EVP interface.
//
// SHA-256 is the hash of every hash text the tool writes ("sha256:" + 64 hex
// digits), of key fingerprints and of whole files; SHA-512 is offered for
// completeness of the Ed25519 key schedule checks. The one-shot functions take
// bytes already in memory; `Sha256` absorbs data piece by piece (files are
// streamed through it by core/file_tree/file_hash.h).
//
// Hashing cannot fail with a working OpenSSL library. Running out of memory
// for a context throws std::bad_alloc, and any other refusal of OpenSSL's a
// LibraryRefusal with OpenSSL's report; guarded() (core/allocation_guard.h)
// turns either into an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

struct evp_md_ctx_st;

namespace novat {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kSha512Bytes = 64;

using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;
using Sha512Digest = std::array<std::uint8_t, kSha512Bytes>;

// Incremental SHA-256: any number of update() calls, then one finish().
// After finish() the object starts over as a fresh hash. Move-only.
class Sha256 {
 public:
  Sha256();

  // Absorbs `data`; an empty span is allowed.
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // The digest of everything absorbed since construction or the last finish().
  [[nodiscard]] Sha256Digest finish();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

[[nodiscard]] Sha256Digest sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Sha256Digest sha256(std::string_view data);
[[nodiscard]] Sha512Digest sha512(std::span<const std::uint8_t> data);

// SHA-256 of `data` as 64 lower-case hexadecimal digits, without any prefix.
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> data);
[[nodiscard]] std::string sha256_hex(std::string_view data);

}  // namespace novat
