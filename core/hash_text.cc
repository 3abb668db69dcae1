#include "core/hash_text.h"

#include <algorithm>

#include "core/crypto/hex.h"

namespace novat {

std::string sha256_text(const Sha256Digest& digest) {
  std::string out(kSha256TextPrefix);
  out += hex_encode(digest);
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
  hash_.update(name);
  hash_.update(std::string_view(":"));
  hash_.update(hash_text);
  hash_.update(std::string_view("\n"));
}

std::string NameHashListDigest::finish() { return sha256_text(hash_.finish()); }

}  // namespace novat
