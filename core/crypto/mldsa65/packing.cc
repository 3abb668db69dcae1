// Bit packing: coefficients are written least significant bit first into a
// little-endian bit stream (BitsToBytes order), `bits` per coefficient.
#include "core/crypto/mldsa65/packing.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace novat::mldsa65 {
namespace {

// On little-endian targets the fields are handled in groups of eight
// coefficients, whose 8 * Bits bits fill exactly Bits bytes: each group is
// assembled in up to three 64-bit words at bit positions known at compile
// time, and written (or read) with one copy.
template <int Bits>
constexpr std::uint64_t kFieldMask = (std::uint64_t{1} << Bits) - 1;
template <int Bits>
constexpr int kGroupWords = (8 * Bits + 63) / 64;

template <int Bits, bool Subtract>
inline void pack_group(std::uint8_t* out, const std::int32_t* c, std::int32_t offset) {
  std::uint64_t w[kGroupWords<Bits>] = {};
  [&]<std::size_t... G>(std::index_sequence<G...>) {
    (
        [&] {
          constexpr int p = Bits * static_cast<int>(G);
          const std::uint64_t v = static_cast<std::uint32_t>(Subtract ? offset - c[G] : c[G]) & kFieldMask<Bits>;
          w[p / 64] |= v << (p % 64);
          if constexpr (p % 64 + Bits > 64) w[p / 64 + 1] |= v >> (64 - p % 64);
        }(),
        ...);
  }(std::make_index_sequence<8>{});
  std::memcpy(out, w, Bits);
}

template <int Bits, bool Subtract>
inline void unpack_group(const std::uint8_t* in, std::int32_t* c, std::int32_t offset) {
  std::uint64_t w[kGroupWords<Bits>] = {};
  std::memcpy(w, in, Bits);
  [&]<std::size_t... G>(std::index_sequence<G...>) {
    (
        [&] {
          constexpr int p = Bits * static_cast<int>(G);
          std::uint64_t v = w[p / 64] >> (p % 64);
          if constexpr (p % 64 + Bits > 64) v |= w[p / 64 + 1] << (64 - p % 64);
          const auto f = static_cast<std::int32_t>(v & kFieldMask<Bits>);
          c[G] = Subtract ? offset - f : f;
        }(),
        ...);
  }(std::make_index_sequence<8>{});
}

// FIPS 204 Algorithms 16 and 17 (SimpleBitPack, BitPack): writes offset - a_i
// (subtract) or a_i, `Bits` bits each.
template <int Bits>
void pack(std::uint8_t* out, const Poly& a, std::int32_t offset, bool subtract) {
  constexpr std::uint32_t kMask = (1u << Bits) - 1;
  if constexpr (std::endian::native == std::endian::little) {
    for (int i = 0; i < kN; i += 8, out += Bits) {
      if (subtract) {
        pack_group<Bits, true>(out, a.c.data() + i, offset);
      } else {
        pack_group<Bits, false>(out, a.c.data() + i, offset);
      }
    }
    return;
  }
  std::uint64_t acc = 0;
  int filled = 0;
  for (int i = 0; i < kN; ++i) {
    std::uint32_t v = static_cast<std::uint32_t>(subtract ? offset - a.c[i] : a.c[i]);
    acc |= std::uint64_t{v & kMask} << filled;
    filled += Bits;
    while (filled >= 8) {
      *out++ = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      filled -= 8;
    }
  }
}

// FIPS 204 Algorithms 18 and 19 (SimpleBitUnpack, BitUnpack): reads fields of
// `Bits` bits; a_i = offset - field (subtract) or field.
template <int Bits>
void unpack(const std::uint8_t* in, Poly& a, std::int32_t offset, bool subtract) {
  constexpr std::uint32_t kMask = (1u << Bits) - 1;
  if constexpr (std::endian::native == std::endian::little) {
    for (int i = 0; i < kN; i += 8, in += Bits) {
      if (subtract) {
        unpack_group<Bits, true>(in, a.c.data() + i, offset);
      } else {
        unpack_group<Bits, false>(in, a.c.data() + i, offset);
      }
    }
    return;
  }
  std::uint64_t acc = 0;
  int filled = 0;
  for (int i = 0; i < kN; ++i) {
    while (filled < Bits) {
      acc |= std::uint64_t{*in++} << filled;
      filled += 8;
    }
    auto v = static_cast<std::int32_t>(acc & kMask);
    acc >>= Bits;
    filled -= Bits;
    a.c[i] = subtract ? offset - v : v;
  }
}

}  // namespace

void pk_encode(std::span<std::uint8_t, kPkBytes> out, std::span<const std::uint8_t, kRhoBytes> rho,
               const PolyVecK& t1) {
  std::copy(rho.begin(), rho.end(), out.begin());
  for (int i = 0; i < kK; ++i) pack<kT1Bits>(out.data() + kPkT1Offset + i * kPolyT1Bytes, t1.p[i], 0, false);
}

void pk_decode(std::span<const std::uint8_t, kPkBytes> in, std::span<std::uint8_t, kRhoBytes> rho, PolyVecK& t1) {
  std::copy(in.begin(), in.begin() + kRhoBytes, rho.begin());
  for (int i = 0; i < kK; ++i) unpack<kT1Bits>(in.data() + kPkT1Offset + i * kPolyT1Bytes, t1.p[i], 0, false);
}

void sk_encode(std::span<std::uint8_t, kSkBytes> out, const SecretKeyParts& sk) {
  std::copy(sk.rho.begin(), sk.rho.end(), out.begin());
  std::copy(sk.key.begin(), sk.key.end(), out.begin() + kSkKeyOffset);
  std::copy(sk.tr.begin(), sk.tr.end(), out.begin() + kSkTrOffset);
  for (int i = 0; i < kL; ++i) pack<kEtaBits>(out.data() + kSkS1Offset + i * kPolyEtaBytes, sk.s1.p[i], kEta, true);
  for (int i = 0; i < kK; ++i) pack<kEtaBits>(out.data() + kSkS2Offset + i * kPolyEtaBytes, sk.s2.p[i], kEta, true);
  for (int i = 0; i < kK; ++i)
    pack<kT0Bits>(out.data() + kSkT0Offset + i * kPolyT0Bytes, sk.t0.p[i], 1 << (kD - 1), true);
}

bool sk_decode(std::span<const std::uint8_t, kSkBytes> in, SecretKeyParts& sk) {
  std::copy(in.begin(), in.begin() + kRhoBytes, sk.rho.begin());
  std::copy(in.begin() + kSkKeyOffset, in.begin() + kSkTrOffset, sk.key.begin());
  std::copy(in.begin() + kSkTrOffset, in.begin() + kSkS1Offset, sk.tr.begin());
  std::int32_t out_of_range = 0;
  // A 4-bit field f encodes eta - f; it is valid when f <= 2 * eta.
  auto check = [&out_of_range](const Poly& p) {
    for (auto c : p.c) out_of_range |= (2 * kEta - (kEta - c)) >> 31;
  };
  for (int i = 0; i < kL; ++i) {
    unpack<kEtaBits>(in.data() + kSkS1Offset + i * kPolyEtaBytes, sk.s1.p[i], kEta, true);
    check(sk.s1.p[i]);
  }
  for (int i = 0; i < kK; ++i) {
    unpack<kEtaBits>(in.data() + kSkS2Offset + i * kPolyEtaBytes, sk.s2.p[i], kEta, true);
    check(sk.s2.p[i]);
  }
  for (int i = 0; i < kK; ++i)
    unpack<kT0Bits>(in.data() + kSkT0Offset + i * kPolyT0Bytes, sk.t0.p[i], 1 << (kD - 1), true);
  return out_of_range == 0;
}

void sig_encode(std::span<std::uint8_t, kSigBytes> out, std::span<const std::uint8_t, kCTildeBytes> c_tilde,
                const PolyVecL& z, const PolyVecK& h) {
  std::copy(c_tilde.begin(), c_tilde.end(), out.begin());
  for (int i = 0; i < kL; ++i) pack<kZBits>(out.data() + kSigZOffset + i * kPolyZBytes, z.p[i], kGamma1, true);
  // HintBitPack: the indices of the ones, then after omega bytes the running
  // count at the end of each polynomial.
  std::uint8_t* y = out.data() + kSigHintOffset;
  std::fill(y, y + kOmega + kK, std::uint8_t{0});
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j) {
      if (h.p[i].c[j] != 0) y[index++] = static_cast<std::uint8_t>(j);
    }
    y[kOmega + i] = static_cast<std::uint8_t>(index);
  }
}

bool sig_decode(std::span<const std::uint8_t, kSigBytes> in, std::span<const std::uint8_t, kCTildeBytes>& c_tilde,
                PolyVecL& z, PolyVecK& h) {
  c_tilde = in.first<kCTildeBytes>();
  for (int i = 0; i < kL; ++i) unpack<kZBits>(in.data() + kSigZOffset + i * kPolyZBytes, z.p[i], kGamma1, true);
  // HintBitUnpack.
  const std::uint8_t* y = in.data() + kSigHintOffset;
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    h.p[i].c.fill(0);
    const int end = y[kOmega + i];
    if (end < index || end > kOmega) return false;
    const int first = index;
    while (index < end) {
      if (index > first && y[index - 1] >= y[index]) return false;
      h.p[i].c[y[index]] = 1;
      ++index;
    }
  }
  for (int i = index; i < kOmega; ++i) {
    if (y[i] != 0) return false;
  }
  return true;
}

void w1_encode(std::span<std::uint8_t, kW1EncodedBytes> out, const PolyVecK& w1) {
  for (int i = 0; i < kK; ++i) pack<kW1Bits>(out.data() + i * kPolyW1Bytes, w1.p[i], 0, false);
}

}  // namespace novat::mldsa65
