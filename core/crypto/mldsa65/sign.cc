// Key generation, signing and verification (FIPS 204: ML-DSA.KeyGen_internal,
// Algorithm 6; ML-DSA.Sign and Sign_internal, Algorithms 2 and 7; ML-DSA.Verify
// and Verify_internal, Algorithms 3 and 8).
//
// Every buffer that holds secret material (the seeds rho' and K, rho'', s1, s2,
// t0 and their transforms, y, w, c*s1, c*s2, c*t0) lives in a Wiped or
// SecretArray and is overwritten when it goes out of scope.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/crypto/keccak.h"
#include "core/crypto/mldsa65/mldsa65.h"
#include "core/crypto/mldsa65/packing.h"
#include "core/crypto/mldsa65/params.h"
#include "core/crypto/mldsa65/polyvec.h"
#include "core/crypto/mldsa65/rounding.h"
#include "core/crypto/mldsa65/sampling.h"
#include "core/crypto/mldsa65/wiped.h"

namespace novat::mldsa65 {
namespace {

static_assert(kPublicKeyBytes == kPkBytes && kSecretKeyBytes == kSkBytes && kSignatureBytes == kSigBytes);

constexpr std::size_t kMaxContextBytes = 255;

// mu = H(tr || M', 64) with M' = 0x00 || len(ctx) || ctx || M.
std::array<std::uint8_t, kMuBytes> message_representative(std::span<const std::uint8_t, kTrBytes> tr,
                                                          std::span<const std::uint8_t> context,
                                                          std::span<const std::uint8_t> message) {
  Shake256 h;
  h.absorb(tr);
  const std::uint8_t prefix[2] = {0, static_cast<std::uint8_t>(context.size())};
  h.absorb(prefix);
  h.absorb(context);
  h.absorb(message);
  h.finalize();
  std::array<std::uint8_t, kMuBytes> mu;
  h.squeeze(mu);
  return mu;
}

// c~ = H(mu || w1Encode(w1), lambda / 4).
std::array<std::uint8_t, kCTildeBytes> commitment_hash(std::span<const std::uint8_t, kMuBytes> mu,
                                                       const PolyVecK& w1) {
  std::array<std::uint8_t, kW1EncodedBytes> packed;
  w1_encode(packed, w1);
  Shake256 h;
  h.absorb(mu);
  h.absorb(packed);
  h.finalize();
  std::array<std::uint8_t, kCTildeBytes> c_tilde;
  h.squeeze(c_tilde);
  return c_tilde;
}

Signature sign_internal(const SecretKey& sk, std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> context) {
  Wiped<SecretKeyParts> parts;
  // A SecretKey only ever holds a key made by keygen or accepted by
  // decode_secret_key, so the range check has already passed.
  (void)sk_decode(sk.bytes(), *parts);

  Matrix a;
  expand_a(a, parts->rho);
  const auto mu = message_representative(parts->tr, context, message);

  // rho'' = H(K || rnd || mu, 64) with rnd = 32 zero bytes (deterministic variant).
  SecretArray<kRhoPrimeBytes> rho_second;
  {
    Shake256 h;
    h.absorb(parts->key);
    const std::array<std::uint8_t, kRndBytes> rnd{};
    h.absorb(rnd);
    h.absorb(mu);
    h.finalize();
    h.squeeze(rho_second.span());
  }

  Wiped<PolyVecL> s1_hat;
  Wiped<PolyVecK> s2_hat;
  Wiped<PolyVecK> t0_hat;
  *s1_hat = parts->s1;
  *s2_hat = parts->s2;
  *t0_hat = parts->t0;
  polyvec_ntt(*s1_hat);
  polyvec_ntt(*s2_hat);
  polyvec_ntt(*t0_hat);

  Wiped<PolyVecL> y;
  Wiped<PolyVecL> z;
  Wiped<PolyVecK> w;
  Wiped<PolyVecK> w_minus_cs2;
  Wiped<PolyVecK> cs2;
  Wiped<PolyVecK> ct0;
  // w1 and c of a rejected attempt are never published; wipe them too.
  Wiped<PolyVecK> w1;
  Wiped<Poly> c;
  PolyVecK hint;
  for (int kappa = 0;; kappa += kL) {
    expand_mask(*y, rho_second.span(), static_cast<std::uint16_t>(kappa));
    *z = *y;
    polyvec_ntt(*z);
    matrix_multiply(*w, a, *z);
    polyvec_inverse_ntt(*w);
    polyvec_freeze(*w);
    for (int i = 0; i < kK; ++i) poly_high_bits(w1->p[i], w->p[i]);

    const auto c_tilde = commitment_hash(mu, *w1);
    sample_in_ball(*c, c_tilde);
    poly_ntt(*c);

    // z = y + c s1
    polyvec_scale(*z, *c, *s1_hat);
    polyvec_inverse_ntt(*z);
    polyvec_add(*z, *z, *y);
    polyvec_center(*z);
    if (polyvec_exceeds(*z, kGamma1 - kBeta)) continue;

    // r0 = LowBits(w - c s2)
    polyvec_scale(*cs2, *c, *s2_hat);
    polyvec_inverse_ntt(*cs2);
    polyvec_sub(*w_minus_cs2, *w, *cs2);
    polyvec_freeze(*w_minus_cs2);
    std::int32_t low_too_large = 0;
    for (int i = 0; i < kK; ++i) low_too_large |= poly_low_bits_exceed(w_minus_cs2->p[i], kGamma2 - kBeta);
    if (low_too_large) continue;

    polyvec_scale(*ct0, *c, *t0_hat);
    polyvec_inverse_ntt(*ct0);
    polyvec_center(*ct0);
    if (polyvec_exceeds(*ct0, kGamma2)) continue;

    // h = MakeHint(-c t0, w - c s2 + c t0)
    int ones = 0;
    for (int i = 0; i < kK; ++i) ones += poly_make_hint(hint.p[i], w_minus_cs2->p[i], ct0->p[i]);
    if (ones > kOmega) continue;

    Signature sig;
    sig_encode(sig, c_tilde, *z, hint);
    return sig;
  }
}

}  // namespace

KeyPair keygen(std::span<const std::uint8_t, kSeedBytes> xi) {
  // (rho, rho', K) = H(xi || k || l, 128)
  SecretArray<kRhoBytes + kRhoPrimeBytes + kKeyBytes> seeds;
  {
    Shake256 h;
    h.absorb(xi);
    const std::uint8_t dims[2] = {kK, kL};
    h.absorb(dims);
    h.finalize();
    h.squeeze(seeds.span());
  }
  const auto rho = seeds.span().first<kRhoBytes>();
  const auto rho_prime = seeds.span().subspan<kRhoBytes, kRhoPrimeBytes>();
  const auto key = seeds.span().last<kKeyBytes>();

  Wiped<SecretKeyParts> parts;
  std::copy(rho.begin(), rho.end(), parts->rho.begin());
  std::copy(key.begin(), key.end(), parts->key.begin());
  expand_s(parts->s1, parts->s2, rho_prime);

  Matrix a;
  expand_a(a, rho);

  // t = A s1 + s2
  Wiped<PolyVecL> s1_hat;
  *s1_hat = parts->s1;
  polyvec_ntt(*s1_hat);
  Wiped<PolyVecK> t;
  matrix_multiply(*t, a, *s1_hat);
  polyvec_inverse_ntt(*t);
  polyvec_add(*t, *t, parts->s2);
  polyvec_freeze(*t);

  PolyVecK t1;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      const Split s = power2round(t->p[i].c[j]);
      t1.p[i].c[j] = s.high;
      parts->t0.p[i].c[j] = s.low;
    }
  }

  KeyPair pair;
  pk_encode(pair.public_key, rho, t1);
  {
    Shake256 h;
    h.absorb(pair.public_key);
    h.finalize();
    h.squeeze(parts->tr);
  }
  SecretArray<kSkBytes> encoded;
  sk_encode(encoded.span(), *parts);
  pair.secret_key = SecretKey(encoded.span());
  return pair;
}

Signature sign(const SecretKey& sk, std::span<const std::uint8_t> message) {
  return sign_internal(sk, message, {});
}

Result<Signature> sign_with_context(const SecretKey& sk, std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> context) {
  if (context.size() > kMaxContextBytes) {
    return fail(fmt::format("context must be at most {} bytes, got {}", kMaxContextBytes, context.size()));
  }
  return sign_internal(sk, message, context);
}

Result<SecretKey> decode_secret_key(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kSkBytes) {
    return fail(fmt::format("secret key must be {} bytes, got {}", kSkBytes, bytes.size()));
  }
  const auto fixed = bytes.first<kSkBytes>();
  Wiped<SecretKeyParts> parts;
  if (!sk_decode(fixed, *parts)) {
    return fail(fmt::format("secret key has an s1 or s2 coefficient outside [-{}, {}]", kEta, kEta));
  }
  return SecretKey(fixed);
}

Result<bool> verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature, std::span<const std::uint8_t> context) {
  if (public_key.size() != kPkBytes) {
    return fail(fmt::format("public key must be {} bytes, got {}", kPkBytes, public_key.size()));
  }
  if (signature.size() != kSigBytes) {
    return fail(fmt::format("signature must be {} bytes, got {}", kSigBytes, signature.size()));
  }
  if (context.size() > kMaxContextBytes) {
    return fail(fmt::format("context must be at most {} bytes, got {}", kMaxContextBytes, context.size()));
  }

  std::array<std::uint8_t, kRhoBytes> rho;
  PolyVecK t1;
  pk_decode(public_key.first<kPkBytes>(), rho, t1);
  std::span<const std::uint8_t, kCTildeBytes> c_tilde = signature.first<kCTildeBytes>();
  PolyVecL z;
  PolyVecK hint;
  if (!sig_decode(signature.first<kSigBytes>(), c_tilde, z, hint)) return fail("malformed hint encoding");
  if (polyvec_exceeds(z, kGamma1 - kBeta)) return false;

  Matrix a;
  expand_a(a, rho);
  std::array<std::uint8_t, kTrBytes> tr;
  {
    Shake256 h;
    h.absorb(public_key);
    h.finalize();
    h.squeeze(tr);
  }
  const auto mu = message_representative(tr, context, message);

  Poly c;
  sample_in_ball(c, c_tilde);
  poly_ntt(c);

  // w'approx = A z - c t1 2^d
  polyvec_ntt(z);
  PolyVecK w;
  matrix_multiply(w, a, z);
  for (auto& p : t1.p) {
    poly_shift_left_d(p);
    poly_ntt(p);
  }
  PolyVecK ct1;
  polyvec_scale(ct1, c, t1);
  polyvec_sub(w, w, ct1);
  polyvec_inverse_ntt(w);
  polyvec_freeze(w);

  for (int i = 0; i < kK; ++i) poly_use_hint(w.p[i], hint.p[i]);

  const auto expected = commitment_hash(mu, w);
  return std::equal(expected.begin(), expected.end(), c_tilde.begin());
}

}  // namespace novat::mldsa65
