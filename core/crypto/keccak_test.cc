#include "core/crypto/keccak.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace novat {
namespace {

std::vector<std::uint8_t> openssl_shake(const EVP_MD* md, const std::vector<std::uint8_t>& in, std::size_t out_len) {
  std::vector<std::uint8_t> out(out_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestInit_ex(ctx, md, nullptr), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx, in.data(), in.size()), 1);
  EXPECT_EQ(EVP_DigestFinalXOF(ctx, out.data(), out.size()), 1);
  EVP_MD_CTX_free(ctx);
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = 0x9E3779B9u ^ static_cast<std::uint32_t>(n);
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

// Absorbs `in` in pieces of `in_chunk` bytes and squeezes `out_len` bytes in
// pieces of `out_chunk` bytes.
template <typename S>
std::vector<std::uint8_t> chunked(const std::vector<std::uint8_t>& in, std::size_t in_chunk, std::size_t out_len,
                                  std::size_t out_chunk) {
  S s;
  for (std::size_t i = 0; i < in.size(); i += in_chunk)
    s.absorb(std::span(in).subspan(i, std::min(in_chunk, in.size() - i)));
  s.finalize();
  std::vector<std::uint8_t> out(out_len);
  for (std::size_t i = 0; i < out_len; i += out_chunk)
    s.squeeze(std::span(out).subspan(i, std::min(out_chunk, out_len - i)));
  return out;
}

template <typename S>
void expect_matches_openssl(const EVP_MD* md) {
  // Lengths around one and two rates (136 and 168 bytes) and odd chunk sizes
  // that straddle the block boundary.
  const std::size_t in_lengths[] = {0, 1, 7, 8, 135, 136, 137, 167, 168, 169, 271, 272, 336, 337, 1000};
  const std::size_t out_lengths[] = {1, 32, 64, 135, 136, 137, 168, 169, 500, 1021};
  const std::size_t chunks[] = {1, 3, 8, 13, 136, 168, 4096};
  for (std::size_t in_len : in_lengths) {
    const auto in = pattern(in_len);
    for (std::size_t out_len : out_lengths) {
      const auto expected = openssl_shake(md, in, out_len);
      for (std::size_t chunk : chunks) {
        EXPECT_EQ(chunked<S>(in, chunk, out_len, chunk), expected)
            << "in " << in_len << " out " << out_len << " chunk " << chunk;
        EXPECT_EQ(chunked<S>(in, chunk, out_len, out_len), expected);
        EXPECT_EQ(chunked<S>(in, in_len + 1, out_len, chunk), expected);
      }
    }
  }
}

TEST(Shake, Shake128MatchesOpenSslForManyLengthsAndChunkings) { expect_matches_openssl<Shake128>(EVP_shake128()); }

TEST(Shake, Shake256MatchesOpenSslForManyLengthsAndChunkings) { expect_matches_openssl<Shake256>(EVP_shake256()); }

TEST(Shake, ResetStartsAFreshHash) {
  const auto in = pattern(200);
  Shake256 s;
  s.absorb(pattern(50));
  s.finalize();
  std::vector<std::uint8_t> junk(10);
  s.squeeze(junk);
  s.reset();
  s.absorb(in);
  s.finalize();
  std::vector<std::uint8_t> out(64);
  s.squeeze(out);
  EXPECT_EQ(out, openssl_shake(EVP_shake256(), in, 64));
}

// Runs the W-way permutation three times over random interleaved states and
// compares every lane with W single permutations.
template <std::size_t W, typename Permute>
void expect_multi_way_equals_single(Permute permute) {
  std::array<std::uint64_t, 25 * W> multi;
  std::array<std::array<std::uint64_t, 25>, W> single;
  std::uint64_t v = 0x0123456789ABCDEFull + W;
  for (std::size_t i = 0; i < 25; ++i)
    for (std::size_t k = 0; k < W; ++k) {
      v = v * 6364136223846793005ull + 1442695040888963407ull;
      multi[W * i + k] = v;
      single[k][i] = v;
    }
  for (int round = 0; round < 3; ++round) {
    permute(multi);
    for (auto& s : single) keccak_f1600(s);
    for (std::size_t i = 0; i < 25; ++i)
      for (std::size_t k = 0; k < W; ++k)
        ASSERT_EQ(multi[W * i + k], single[k][i]) << W << "-way, lane " << i << " instance " << k;
  }
}

TEST(KeccakMultiWay, FourAndEightWayPermutationsEqualSinglePermutations) {
  expect_multi_way_equals_single<4>([](auto& s) { keccak_f1600_x4(s); });
  expect_multi_way_equals_single<8>([](auto& s) { keccak_f1600_x8(s); });
}

}  // namespace
}  // namespace novat
