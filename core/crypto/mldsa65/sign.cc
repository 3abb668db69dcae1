// Key generation, signing and verification. Each function names the FIPS 204
// algorithm it carries out; the signing loop is split along the steps of
// Algorithm 7.
//
// Every buffer that holds secret material (the seeds rho' and K, rho'', s1, s2,
// t0 and their transforms, and every value of a signing attempt: y, w, w1, c~,
// c, c*s1, c*s2, c*t0) lives in a Wiped or SecretArray and is overwritten when
// it goes out of scope.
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
#include "core/crypto/mldsa65/signing.h"
#include "core/crypto/mldsa65/wiped.h"

namespace novat::mldsa65 {
namespace {

static_assert(kPublicKeyBytes == kPkBytes && kSecretKeyBytes == kSkBytes && kSignatureBytes == kSigBytes);

constexpr std::size_t kMaxContextBytes = 255;

// mu = H(tr || M', 64) with M' = 0x00 || len(ctx) || ctx || M: FIPS 204
// Algorithm 2 (ML-DSA.Sign) step 10 and Algorithm 3 (ML-DSA.Verify) step 5
// form M'; Algorithm 7 step 6 and Algorithm 8 step 7 hash it.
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

// c~ = H(mu || w1Encode(w1), lambda / 4): FIPS 204 Algorithm 7 step 15 and
// Algorithm 8 step 12. The encoded w1 of a signing attempt is secret until the
// attempt is accepted, so its buffer is wiped.
void commitment_hash(std::span<std::uint8_t, kCTildeBytes> c_tilde, std::span<const std::uint8_t, kMuBytes> mu,
                     const PolyVecK& w1) {
  Wiped<std::array<std::uint8_t, kW1EncodedBytes>> packed;
  w1_encode(*packed, w1);
  Shake256 h;
  h.absorb(mu);
  h.absorb(*packed);
  h.finalize();
  h.squeeze(c_tilde);
}

// The secret key as the signing loop uses it: FIPS 204 Algorithm 7 steps 1-5
// (skDecode; s1, s2, t0 into the NTT domain; A = ExpandA(rho)).
struct PreparedKey {
  SecretKeyParts parts;
  PolyVecL s1_hat;
  PolyVecK s2_hat;
  PolyVecK t0_hat;
};

void prepare_key(PreparedKey& key, Matrix& a, const SecretKey& sk) {
  // A SecretKey only ever holds a key made by keygen or accepted by
  // decode_secret_key, so the range check has already passed.
  (void)sk_decode(sk.bytes(), key.parts);
  key.s1_hat = key.parts.s1;
  key.s2_hat = key.parts.s2;
  key.t0_hat = key.parts.t0;
  polyvec_ntt(key.s1_hat);
  polyvec_ntt(key.s2_hat);
  polyvec_ntt(key.t0_hat);
  expand_a(a, key.parts.rho);
}

// rho'' = H(K || rnd || mu, 64) with rnd = 32 zero bytes (the deterministic
// variant): FIPS 204 Algorithm 7 step 7.
void private_seed(std::span<std::uint8_t, kRhoPrimeBytes> rho_second, std::span<const std::uint8_t, kKeyBytes> key,
                  std::span<const std::uint8_t, kMuBytes> mu) {
  Shake256 h;
  h.absorb(key);
  const std::array<std::uint8_t, kRndBytes> rnd{};
  h.absorb(rnd);
  h.absorb(mu);
  h.finalize();
  h.squeeze(rho_second);
}

// The values of one signing attempt. None of them may leave the signer unless
// the attempt is accepted (then c~, z and h form the signature): a rejected
// attempt's values are overwritten by the next attempt, and the last ones are
// wiped when signing returns.
struct Attempt {
  PolyVecL y;
  PolyVecL z;            // NTT(y) until the response replaces it
  PolyVecK w;            // A y in [0, q)
  PolyVecK w1;           // HighBits(w)
  PolyVecK w_minus_cs2;  // in [0, q)
  PolyVecK ct0;
  std::array<std::uint8_t, kCTildeBytes> c_tilde;
  Poly c_hat;  // NTT(c)
  PolyVecK hint;
};

// FIPS 204 Algorithm 7 steps 11-13: y = ExpandMask(rho'', kappa),
// w = NTT^-1(A o NTT(y)), w1 = HighBits(w).
void commit(Attempt& at, const Matrix& a, MaskSampler& masks, std::uint16_t kappa) {
  masks.expand(at.y, kappa);
  at.z = at.y;
  polyvec_ntt(at.z);
  matrix_multiply(at.w, a, at.z);
  polyvec_inverse_ntt(at.w);
  polyvec_freeze(at.w);
  for (int i = 0; i < kK; ++i) poly_high_bits(at.w1.p[i], at.w.p[i]);
}

// FIPS 204 Algorithm 7 steps 15-17: c~ = H(mu || w1Encode(w1)),
// c = SampleInBall(c~), and c into the NTT domain.
void challenge(Attempt& at, std::span<const std::uint8_t, kMuBytes> mu) {
  commitment_hash(at.c_tilde, mu, at.w1);
  sample_in_ball(at.c_hat, at.c_tilde);
  poly_ntt(at.c_hat);
}

// FIPS 204 Algorithm 7 steps 18 and 20, and the z half of step 23:
// z = y + NTT^-1(c o s1), centred; true when ||z||_inf < gamma1 - beta.
bool response_in_bound(Attempt& at, const PreparedKey& key) {
  polyvec_scale(at.z, at.c_hat, key.s1_hat);
  polyvec_inverse_ntt(at.z);
  polyvec_add(at.z, at.z, at.y);
  polyvec_center(at.z);
  return !polyvec_exceeds(at.z, kGamma1 - kBeta);
}

// FIPS 204 Algorithm 7 steps 19 and 21, and the r0 half of step 23:
// w - NTT^-1(c o s2) in [0, q); true when its LowBits have norm below
// gamma2 - beta.
bool low_bits_in_bound(Attempt& at, const PreparedKey& key) {
  polyvec_scale(at.w_minus_cs2, at.c_hat, key.s2_hat);  // c s2 first, then w minus it in place
  polyvec_inverse_ntt(at.w_minus_cs2);
  polyvec_sub(at.w_minus_cs2, at.w, at.w_minus_cs2);
  polyvec_freeze(at.w_minus_cs2);
  std::int32_t too_large = 0;
  for (int i = 0; i < kK; ++i) too_large |= poly_low_bits_exceed(at.w_minus_cs2.p[i], kGamma2 - kBeta);
  return !too_large;
}

// FIPS 204 Algorithm 7 steps 25, 26 and 28: ct0 = NTT^-1(c o t0),
// h = MakeHint(-ct0, w - cs2 + ct0); true when ||ct0||_inf < gamma2 and h
// has at most omega ones.
bool hint_fits(Attempt& at, const PreparedKey& key) {
  polyvec_scale(at.ct0, at.c_hat, key.t0_hat);
  polyvec_inverse_ntt(at.ct0);
  polyvec_center(at.ct0);
  if (polyvec_exceeds(at.ct0, kGamma2)) return false;
  int ones = 0;
  for (int i = 0; i < kK; ++i) ones += poly_make_hint(at.hint.p[i], at.w_minus_cs2.p[i], at.ct0.p[i]);
  return ones <= kOmega;
}

// FIPS 204 Algorithm 7 (ML-DSA.Sign_internal) with rnd = 0 and M' formed from
// `context` and `message`, giving up after `max_attempts` attempts as
// Appendix C allows.
Result<Signature> sign_internal(const SecretKey& sk, std::span<const std::uint8_t> message,
                                std::span<const std::uint8_t> context, int max_attempts) {
  Wiped<PreparedKey> key;
  Matrix a;  // public
  prepare_key(*key, a, sk);
  const auto mu = message_representative(key->parts.tr, context, message);  // step 6
  SecretArray<kRhoPrimeBytes> rho_second;
  private_seed(rho_second.span(), key->parts.key, mu);

  MaskSampler masks(rho_second.span());
  Wiped<Attempt> at;
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    const auto kappa = static_cast<std::uint16_t>(attempt * kL);  // step 31 adds l per attempt
    commit(*at, a, masks, kappa);
    challenge(*at, mu);
    // Whether an attempt is rejected, and by which check, may show (in the
    // time signing takes); the rejected values themselves never leave.
    //
    // Both checks must pass, so their order does not change the signature;
    // the low-bits check rejects more often (about 2 in 3 attempts against 2
    // in 5), so it goes first and z is computed for fewer attempts.
    //
    // The low bits of w = A y are uniform (A is pseudorandom, y uniform) and
    // |c s2| <= beta, so the chance of passing does not depend on s2; passing
    // also means HighBits(w - c s2) = w1, which the verifier recomputes.
    if (!low_bits_in_bound(*at, *key)) continue;
    // Each coefficient of y is uniform in (-gamma1, gamma1] and |c s1| <= beta,
    // so z passes with the same probability whatever s1 is; what passes is
    // uniform in (-(gamma1 - beta), gamma1 - beta) and says nothing of s1.
    if (!response_in_bound(*at, *key)) continue;
    // |c t0| <= tau 2^(d-1) < gamma2, so the norm check never fails for a
    // decodable key; the count of hint ones is a function of c t0 and
    // w - c s2, and t0 is not what keeps the scheme secure (the standard's
    // analysis lets it be public).
    if (!hint_fits(*at, *key)) continue;
    Signature sig;
    sig_encode(sig, at->c_tilde, at->z, at->hint);  // step 33
    return sig;
  }
  return fail(fmt::format("no signature within {} attempts", max_attempts));
}

}  // namespace

// FIPS 204 Algorithm 6 (ML-DSA.KeyGen_internal).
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

  PublicKey pk;
  pk_encode(pk, rho, t1);
  {
    Shake256 h;
    h.absorb(pk);
    h.finalize();
    h.squeeze(parts->tr);
  }
  SecretArray<kSkBytes> encoded;
  sk_encode(encoded.span(), *parts);
  // Built in place: a default-constructed key would take pages of its own
  // first, only to give them back on the assignment.
  return KeyPair{pk, SecretKey(encoded.span())};
}

// FIPS 204 Algorithm 2 (ML-DSA.Sign), deterministic, empty context.
Result<Signature> sign(const SecretKey& sk, std::span<const std::uint8_t> message) {
  return sign_internal(sk, message, {}, kMaxSignAttempts);
}

// FIPS 204 Algorithm 2 (ML-DSA.Sign), deterministic.
Result<Signature> sign_with_context(const SecretKey& sk, std::span<const std::uint8_t> message,
                                    std::span<const std::uint8_t> context) {
  if (context.size() > kMaxContextBytes) {
    return fail(fmt::format("context must be at most {} bytes, got {}", kMaxContextBytes, context.size()));
  }
  return sign_internal(sk, message, context, kMaxSignAttempts);
}

Result<Signature> sign_with_attempt_bound(const SecretKey& sk, std::span<const std::uint8_t> message,
                                          std::span<const std::uint8_t> context, int max_attempts) {
  return sign_internal(sk, message, context, max_attempts);
}

// The length and range checks of FIPS 204 Algorithm 25 (skDecode) on a key
// from outside.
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

// FIPS 204 Algorithm 3 (ML-DSA.Verify) around Algorithm 8
// (ML-DSA.Verify_internal).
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

  std::array<std::uint8_t, kCTildeBytes> expected;
  commitment_hash(expected, mu, w);
  return std::equal(expected.begin(), expected.end(), c_tilde.begin());
}

}  // namespace novat::mldsa65
