#include "core/crypto/ed25519.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/allocation_guard.h"
#include "core/crypto/openssl_error.h"

namespace novat::ed25519 {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// OpenSSL wants a valid pointer even for an empty message.
const unsigned char* message_ptr(std::span<const std::uint8_t> m) {
  static const unsigned char kEmpty = 0;
  return m.empty() ? &kEmpty : m.data();
}

// Big-number steps on these fixed, valid operands are refused only when
// OpenSSL cannot go on (in practice, out of memory): OpenSSL's report.
void need(bool ok) {
  if (!ok) throw LibraryRefusal(openssl_error("Ed25519 point decoding").message());
}

}  // namespace

Result<PrivateKey> PrivateKey::from_seed(std::span<const std::uint8_t, kSeedBytes> seed) {
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) return fail(openssl_error("Ed25519 key from seed"));
  PublicKey pub;
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return fail(openssl_error("Ed25519 public key"));
  }
  return PrivateKey(pkey.release(), pub);
}

void PrivateKey::PkeyFree::operator()(evp_pkey_st* pkey) const { EVP_PKEY_free(pkey); }

Result<Signature> PrivateKey::sign(std::span<const std::uint8_t> message) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_.get()) != 1) {
    return fail(openssl_error("Ed25519 sign"));
  }
  Signature sig;
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message_ptr(message), message.size()) != 1 || len != sig.size()) {
    return fail(openssl_error("Ed25519 sign"));
  }
  return sig;
}

bool public_key_decodes(std::span<const std::uint8_t, kPublicKeyBytes> public_key) {
  // The encoding is y in little-endian with the sign of x in the top bit. It
  // decodes when y < p and x^2 = (y^2 - 1) / (d y^2 + 1) has a root, with
  // x = 0 only allowed for a clear sign bit. Everything here is public data,
  // so OpenSSL's variable-time big numbers are fine.
  std::array<std::uint8_t, kPublicKeyBytes> y_bytes;
  std::copy(public_key.begin(), public_key.end(), y_bytes.begin());
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  BnCtxPtr owner(BN_CTX_new());
  BN_CTX* ctx = owner.get();
  if (ctx == nullptr) throw std::bad_alloc();
  BN_CTX_start(ctx);
  BIGNUM* p = BN_CTX_get(ctx);
  BIGNUM* d = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  BIGNUM* y2 = BN_CTX_get(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  need(t != nullptr);
  // p = 2^255 - 19, d = -121665 / 121666 mod p.
  need(BN_set_bit(p, 255) && BN_sub_word(p, 19));
  need(BN_set_word(t, 121666) && BN_mod_inverse(t, t, p, ctx) != nullptr);
  need(BN_set_word(d, 121665) && BN_mod_mul(d, d, t, p, ctx) && BN_sub(d, p, d));
  need(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) != nullptr);

  bool decodes = false;
  if (BN_cmp(y, p) < 0) {
    // u = y^2 - 1, v = d y^2 + 1 (never zero: -1/d is not a square).
    need(BN_mod_sqr(y2, y, p, ctx) && BN_set_word(t, 1));
    need(BN_mod_sub(u, y2, t, p, ctx) && BN_mod_mul(v, d, y2, p, ctx) && BN_mod_add(v, v, t, p, ctx));
    if (BN_is_zero(u)) {
      decodes = !x_sign;
    } else {
      // Euler's criterion: (u / v)^((p - 1) / 2) is 1 exactly for squares.
      need(BN_mod_inverse(v, v, p, ctx) != nullptr && BN_mod_mul(t, u, v, p, ctx));
      need(BN_sub(u, p, BN_value_one()) && BN_rshift1(u, u));
      need(BN_mod_exp(t, t, u, p, ctx));
      decodes = BN_is_one(t);
    }
  }
  BN_CTX_end(ctx);
  return decodes;
}

bool public_key_has_small_order(std::span<const std::uint8_t, kPublicKeyBytes> public_key) {
  // The y coordinates (little-endian, sign bit of x left out) of the points
  // of order 1, 2, 4 and 8, with y = p and y = p + 1 as the non-canonical
  // forms of 0 and 1. With either sign bit these are all 14 encodings.
  //   y = 0          order 4   (x = ±sqrt(-1))
  //   y = 1          order 1   (the identity)
  //   y = p - 1      order 2   (x = 0, y = -1)
  //   two y values   order 8   (each with two x)
  //   y = p, p + 1   non-canonical 0 and 1
  static constexpr std::uint8_t kSmallOrderY[7][kPublicKeyBytes] = {
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
       0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
      {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
       0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
      {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
  };
  for (const auto& y : kSmallOrderY) {
    bool same = (public_key[31] & 0x7f) == y[31];
    for (std::size_t i = 0; same && i + 1 < kPublicKeyBytes; ++i) same = public_key[i] == y[i];
    if (same) return true;
  }
  return false;
}

Result<bool> verify(std::span<const std::uint8_t, kPublicKeyBytes> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, kSignatureBytes> signature) {
  if (public_key_has_small_order(public_key)) return fail("public key is a point of small order");
  if (!public_key_decodes(public_key)) return fail("public key is not a valid curve point");
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!pkey) return fail(openssl_error("Ed25519 public key"));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return fail(openssl_error("Ed25519 verify"));
  }
  int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message_ptr(message), message.size());
  // A signature that does not verify leaves a reason in OpenSSL's queue.
  ERR_clear_error();
  return rc == 1;
}

}  // namespace novat::ed25519
