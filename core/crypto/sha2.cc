#include "core/crypto/sha2.h"

#include <new>
#include <utility>

#include <openssl/evp.h>

#include "core/allocation_guard.h"
#include "core/crypto/byte_view.h"
#include "core/crypto/hex.h"
#include "core/crypto/openssl_error.h"

namespace novat {
namespace {

// A digest step that OpenSSL refuses, with OpenSSL's report.
void check(int ok) {
  if (ok != 1) throw LibraryRefusal(openssl_error("SHA-2 digest").message());
}

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out;
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr));
  return out;
}

}  // namespace

void Sha256::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();  // the context is all OpenSSL allocates
  check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

void Sha256::update(std::span<const std::uint8_t> data) {
  check(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()));
}

void Sha256::update(std::string_view data) { update(as_bytes(data)); }

Sha256Digest Sha256::finish() {
  Sha256Digest out;
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len));
  // Restarts with the digest already fetched: no provider lookup per file.
  check(EVP_DigestInit_ex(ctx_.get(), nullptr, nullptr));
  return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) { return one_shot<kSha256Bytes>(EVP_sha256(), data); }
Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }
Sha512Digest sha512(std::span<const std::uint8_t> data) { return one_shot<kSha512Bytes>(EVP_sha512(), data); }

std::string sha256_hex(std::span<const std::uint8_t> data) { return hex_encode(sha256(data)); }
std::string sha256_hex(std::string_view data) { return sha256_hex(as_bytes(data)); }

}  // namespace novat
