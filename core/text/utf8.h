// UTF-8 as the Unicode Standard defines it (section 3.9): which byte
// sequences are well-formed (Table 3-7), what a text that is not looks like
// on a terminal, and where a text may be cut. Every reader, display and cut
// of UTF-8 in this program goes through here, so that one ill-formed input
// reads the same wherever it is shown.
//
// Well-formed sequences:
//
//   code points          byte 1   byte 2   byte 3   byte 4
//   U+0000..U+007F       00..7F
//   U+0080..U+07FF       C2..DF   80..BF
//   U+0800..U+0FFF       E0       A0..BF   80..BF
//   U+1000..U+CFFF       E1..EC   80..BF   80..BF
//   U+D000..U+D7FF       ED       80..9F   80..BF
//   U+E000..U+FFFF       EE..EF   80..BF   80..BF
//   U+10000..U+3FFFF     F0       90..BF   80..BF   80..BF
//   U+40000..U+FFFFF     F1..F3   80..BF   80..BF   80..BF
//   U+100000..U+10FFFF   F4       80..8F   80..BF   80..BF
//
// Everything else is ill-formed: C0, C1 and F5..FF never occur, E0 80..9F
// and F0 80..8F would be overlong, ED A0..BF would encode a surrogate and
// F4 90..BF would pass U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace novat::utf8 {

// U+FFFD REPLACEMENT CHARACTER, encoded.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether the three-byte forms of the surrogate code points U+D800..U+DFFF
// (ED A0..BF 80..BF) are read as characters. UTF-8 proper refuses them; a
// decoded JSON name keeps a lone "\uD800" escape in that form so that names
// still compare by their code units.
enum class Surrogates { kRefused, kAccepted };

// What starts at one position of a byte string: a well-formed sequence and
// the code point it encodes, or else its maximal ill-formed subpart, the
// longest prefix of a well-formed sequence found there (at least one byte).
// A text shows one U+FFFD per such subpart ("U+FFFD Substitution of Maximal
// Subparts", Unicode section 3.9), so `E2 82 79` is U+FFFD followed by "y".
struct Piece {
  std::size_t length = 0;  // bytes: the sequence, or the ill-formed subpart
  bool well_formed = false;
  char32_t code_point = 0;  // when well_formed
};

// The piece that starts at `text[at]`; `at` must be below text.size().
constexpr Piece piece_at(std::string_view text, std::size_t at, Surrogates surrogates = Surrogates::kRefused) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[at + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {.length = 1, .well_formed = true, .code_point = lead};
  std::size_t length = 0;
  std::uint8_t lo = 0x80;  // the range allowed for the second byte
  std::uint8_t hi = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED && surrogates == Surrogates::kRefused) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {.length = 1};
  }
  std::size_t good = 1;  // bytes that continue the sequence correctly so far
  for (; good < length && at + good < text.size(); ++good) {
    const std::uint8_t b = byte(good);
    if (good == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    code_point = (code_point << 6) | (b & 0x3Fu);
  }
  if (good < length) return {.length = good};
  return {.length = length, .well_formed = true, .code_point = code_point};
}

// The length of the well-formed sequence at `text[at]`, or 0 when the bytes
// there are ill-formed; `at` must be below text.size().
constexpr std::size_t sequence_length(std::string_view text, std::size_t at) {
  const Piece piece = piece_at(text, at);
  return piece.well_formed ? piece.length : 0;
}

// Whether all of `bytes` is well-formed UTF-8.
[[nodiscard]] bool is_valid(std::string_view bytes);

// `bytes` with each maximal ill-formed subpart replaced by one U+FFFD;
// well-formed sequences (a real U+FFFD among them) pass unchanged. For
// showing bytes from outside, such as paths and arguments, as text.
[[nodiscard]] std::string lossy(std::string_view bytes);

// The longest prefix of `text` that has at most `max_bytes` bytes and does
// not end inside a character: a cut that would fall within a multi-byte
// sequence moves back to that sequence's first byte. `text` is taken to be
// well-formed; for other input the result is still a prefix of it.
[[nodiscard]] std::string_view prefix(std::string_view text, std::size_t max_bytes);

// Appends code point `code_point` (at most U+10FFFF) encoded as UTF-8. A
// surrogate takes its three-byte form, which only Surrogates::kAccepted reads
// back.
void append(std::string& out, char32_t code_point);

}  // namespace novat::utf8
