/*
 * Writes SHA-256 digests as hash texts, checks whether a string has that form, and builds the
 * name-hash list digest. add appends each entry line to a pending buffer that is passed to the
 * running hash in blocks of up to 64 KiB. flush hands the buffer to the hash and empties it, and
 * finish flushes the remainder before producing the hash text.
 */
#include "core/crypto/hash_text.h"

#include <algorithm>

#include "core/crypto/hex.h"

namespace novat {

namespace {

// Lines gathered before they are hashed.
constexpr std::size_t kPendingBytes = 64 * 1024;

}  // namespace

// Writes the 7-byte prefix and then 64 hex digits after it, filling all 71 bytes.
void write_sha256_text(std::span<char, kSha256TextBytes> out, const Sha256Digest& digest) {
  std::copy(kSha256TextPrefix.begin(), kSha256TextPrefix.end(), out.begin());
  hex_encode_to(digest, out.subspan<kSha256TextPrefix.size()>());
}

std::string sha256_text(const Sha256Digest& digest) {
  std::string out(kSha256TextBytes, '\0');
  write_sha256_text(std::span<char, kSha256TextBytes>(out.data(), kSha256TextBytes), digest);
  return out;
}

std::string sha256_text_of(std::string_view bytes) { return sha256_text(sha256(bytes)); }

bool is_hash_text(std::string_view value) {
  if (value.size() != kSha256TextPrefix.size() + 2 * kSha256Bytes || !value.starts_with(kSha256TextPrefix)) {
    return false;
  }
  return std::all_of(value.begin() + static_cast<std::ptrdiff_t>(kSha256TextPrefix.size()), value.end(),
                     [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
}

void NameHashListDigest::add(std::string_view name, std::string_view hash_text) {
  // Reserving the whole block keeps the appends below from reallocating.
  if (pending_.capacity() < kPendingBytes) pending_.reserve(kPendingBytes);
  if (pending_.size() + name.size() + hash_text.size() + 2 > kPendingBytes) flush();
  // An entry too long for a block goes straight to the hash after the flush above, so earlier
  // lines still come first and the hashed bytes match buffering; the +2 counts ':' and '\n'.
  if (name.size() + hash_text.size() + 2 > kPendingBytes) {
    hash_.update(name);
    hash_.update(std::string_view(":"));
    hash_.update(hash_text);
    hash_.update(std::string_view("\n"));
    return;
  }
  pending_ += name;
  pending_ += ':';
  pending_ += hash_text;
  pending_ += '\n';
}

void NameHashListDigest::flush() {
  hash_.update(pending_);
  pending_.clear();
}

std::string NameHashListDigest::finish() {
  flush();
  return sha256_text(hash_.finish());
}

}  // namespace novat
