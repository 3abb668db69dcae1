// Hash texts: how this program writes a SHA-256 digest wherever it records
// one (binary hashes, manifest hashes, file-tree hashes, release build
// hashes), and the digest of a sorted list of named hash texts.
//
//   hash text  = "sha256:" + 64 lower-case hexadecimal digits      (71 bytes)
//
// Name-hash list digest, over entries already in ascending byte order of
// their names:
//
//   +--------+-----+-----------+------+
//   | name   | ':' | hash text | '\n' |   one line per entry, the last one
//   +--------+-----+-----------+------+   ending in '\n' too
//
// written as a hash text. The file-tree hash (relative path -> file hash) and
// the release build hash (target name -> binary hash) are both this digest.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/crypto/sha2.h"

namespace novat {

inline constexpr std::string_view kSha256TextPrefix = "sha256:";
inline constexpr std::size_t kSha256TextBytes = 71;

// Writes `digest` as a hash text into `out`, without allocating.
void write_sha256_text(std::span<char, kSha256TextBytes> out, const Sha256Digest& digest);

// `digest` as a hash text.
[[nodiscard]] std::string sha256_text(const Sha256Digest& digest);
// The hash text of SHA-256(`bytes`).
[[nodiscard]] std::string sha256_text_of(std::string_view bytes);

// Whether `value` is "sha256:" and 64 hexadecimal digits (either case, as
// operators may write them).
[[nodiscard]] bool is_hash_text(std::string_view value);

// The name-hash list digest above, fed one entry at a time. The caller gives
// the entries in order and keeps line breaks out of names and hash texts (a
// line break would let one entry pose as two). Lines are gathered into
// blocks before they are hashed, so a long list costs few hash calls.
// Move-only.
class NameHashListDigest {
 public:
  void add(std::string_view name, std::string_view hash_text);
  // The hash text of every entry added so far; the digest then starts over.
  [[nodiscard]] std::string finish();

 private:
  void flush();

  Sha256 hash_;
  std::string pending_;
};

}  // namespace novat
