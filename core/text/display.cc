#include "core/text/display.h"

#include <cstddef>
#include <cstdint>

#include "core/text/utf8.h"

namespace novat::display {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// "\u00xx" for a C0, DEL or C1 control, "\u20xx" for a bidirectional one.
void append_u_escape(std::string& out, char32_t c) {
  out += "\\u";
  append_hex(out, c, 4);
}

// Walks `text` piece by piece: `plain` gets each run of well-formed text that
// needs no escape, `control` each control's code point, `ill_formed` each
// maximal ill-formed subpart.
template <typename Plain, typename Control, typename IllFormed>
void for_each_piece(std::string_view text, Plain plain, Control control, IllFormed ill_formed) {
  std::size_t run = 0;  // start of the pending plain run
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Piece piece = utf8::piece_at(text, i);
    const bool kept = piece.well_formed && !is_display_control(piece.code_point) && piece.code_point != '\\';
    if (!kept) {
      plain(text.substr(run, i - run));
      if (!piece.well_formed) {
        ill_formed(text.substr(i, piece.length));
      } else if (piece.code_point == '\\') {
        plain(text.substr(i, 1));  // a kind that escapes it does so in `plain`'s caller
      } else {
        control(piece.code_point);
      }
      run = i + piece.length;
    }
    i += piece.length;
  }
  plain(text.substr(run));
}

// value() appended to `out`.
void append_value(std::string& out, std::string_view text) {
  for_each_piece(
      text, [&](std::string_view run) { out.append(run); }, [&](char32_t c) { append_u_escape(out, c); },
      [&](std::string_view) { out.append(utf8::kReplacement); });
}

}  // namespace

std::string path(std::string_view path) { return value(path); }

std::string value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_value(out, text);
  return out;
}

std::string exact_name(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_piece(
      bytes, [&](std::string_view run) { out.append(run == "\\" ? "\\\\" : run); },
      [&](char32_t c) { append_u_escape(out, c); },
      [&](std::string_view subpart) {
        for (const char b : subpart) {
          out += "\\x";
          append_hex(out, static_cast<std::uint8_t>(b), 2);
        }
      });
  return out;
}

std::string peer_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    append_value(out, text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    out += kPeerLineMark;
    start = end + 1;
  }
  return out;
}

std::string list(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for_each_piece(
        items[i],
        [&](std::string_view run) {
          for (const char c : run) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
          }
        },
        [&](char32_t c) {
          switch (c) {
            case 0x00: out += "\\0"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0D: out += "\\r"; break;
            default:
              out += "\\u{";
              append_hex(out, c, c < 0x10 ? 1 : c < 0x100 ? 2 : 4);
              out += '}';
          }
        },
        [&](std::string_view) { out.append(utf8::kReplacement); });
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace novat::display
