// Reference digests computed with OpenSSL directly, so end-to-end tests check
// the tool's hashes against code that is not the tool's own.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <map>
#include <string>
#include <string_view>

namespace novat::testing {

// Lower-case hex SHA-256 of `bytes`, no prefix.
inline std::string openssl_sha256_hex(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Standard Base64 with padding of `bytes` (RFC 4648 section 4).
inline std::string openssl_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The tool's hash text form: "sha256:" and the hex digest.
inline std::string sha256_text(std::string_view bytes) { return "sha256:" + openssl_sha256_hex(bytes); }

// The tree hash from its definition: "path:hash\n" per file in byte order of
// the paths, hashed as a whole.
inline std::string reference_tree_hash(const std::map<std::string, std::string>& path_to_hash) {
  std::string input;
  for (const auto& [path, hash] : path_to_hash) input += path + ":" + hash + "\n";
  return sha256_text(input);
}

}  // namespace novat::testing
