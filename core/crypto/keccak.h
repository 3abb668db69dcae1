// Keccak-f[1600] and the SHAKE128 / SHAKE256 extendable-output functions of
// FIPS 202, with incremental absorbing and squeezing: input may arrive in any
// number of pieces, and output may be drawn in any number of pieces after
// finalize(), each continuing where the last stopped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace novat {

// FIPS 202 Algorithm 7 (KECCAK-p[1600, 24], that is Keccak-f[1600]) on the
// state in place.
// Lane i holds the 64-bit word at x = i % 5, y = i / 5.
void keccak_f1600(std::array<std::uint64_t, 25>& state);

// FIPS 202 Algorithm 7 on four independent states at once, with the lanes
// interleaved: state[4 * i + k] is lane i of instance k. Uses AVX2 where the
// processor has it (see keccak_x4_vectorised) and four single permutations
// otherwise.
void keccak_f1600_x4(std::array<std::uint64_t, 100>& state);
// Whether keccak_f1600_x4 runs vectorised on this processor.
bool keccak_x4_vectorised();

// FIPS 202 Algorithm 7 on eight independent states, state[8 * i + k] being lane i of instance k.
// Uses AVX-512 where the processor has it (see keccak_x8_vectorised) and eight
// single permutations otherwise.
void keccak_f1600_x8(std::array<std::uint64_t, 200>& state);
// Whether keccak_f1600_x8 runs vectorised on this processor.
bool keccak_x8_vectorised();

// FIPS 202 Algorithm 8 (SPONGE[Keccak-f[1600], pad10*1, r]) with the SHAKE
// domain suffix (section 6.2): suffix bits 1111, then pad10*1 (Algorithm 9),
// at a rate of `RateBytes`. The state may hold secret input; it is wiped on
// destruction.
template <std::size_t RateBytes>
class Shake {
 public:
  static constexpr std::size_t kRate = RateBytes;

  Shake() { state_.fill(0); }
  ~Shake();
  Shake(const Shake&) = default;
  Shake& operator=(const Shake&) = default;

  // Absorbs more input. Only valid before finalize().
  void absorb(std::span<const std::uint8_t> in);
  // Pads the input and switches the sponge to squeezing.
  void finalize();
  // Writes the next out.size() output bytes. Only valid after finalize().
  void squeeze(std::span<std::uint8_t> out);
  // Back to the empty state, ready to absorb again.
  void reset();

 private:
  std::array<std::uint64_t, 25> state_;
  std::size_t pos_ = 0;  // byte offset into the rate part of the state
};

using Shake128 = Shake<168>;
using Shake256 = Shake<136>;

extern template class Shake<168>;
extern template class Shake<136>;

}  // namespace novat
