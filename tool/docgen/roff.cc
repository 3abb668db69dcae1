/*
 * Escapes text for roff and sets marked spans in bold. escape() makes one pass, tracking whether
 * the next byte begins a line; roff_markdown() splits help text into plain runs, escaped with that
 * state taken from its output so far, and spans sent to roff_bold().
 */
#include "tool/docgen/roff.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace novat::docgen {
namespace {

// roff_escape() for text that starts a line (`line_start`) or continues one.
std::string escape(std::string_view text, bool line_start) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    // Only the byte right after a newline starts a line; a leading quote gets both \& and \(aq.
    line_start = c == '\n';
    if (static_cast<unsigned char>(c) >= 0x80) {
      const utf8::Piece piece = utf8::piece_at(text, i);
      // A well-formed sequence gives its code point, anything else U+FFFD; {:04X} is only a
      // minimum width, so U+1D53D prints five digits.
      const std::uint32_t code = piece.well_formed ? piece.code_point : 0xFFFD;
      out += fmt::format("\\[u{:04X}]", code);
      i += piece.length;
      continue;
    }
    switch (c) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\'': out += "\\(aq"; break;
      case '"': out += "\\(dq"; break;
      case '`': out += "\\(ga"; break;
      case '^': out += "\\(ha"; break;
      case '~': out += "\\(ti"; break;
      default: out += c;
    }
    ++i;
  }
  return out;
}

}  // namespace

std::string roff_escape(std::string_view text) { return escape(text, true); }

std::string roff_markdown(std::string_view text) {
  std::string out;
  std::size_t plain_from = 0;
  std::size_t i = 0;
  auto flush_plain = [&](std::size_t end) {
    out += escape(text.substr(plain_from, end - plain_from), out.empty() || out.back() == '\n');
  };
  while (i < text.size()) {
    const std::string_view marker = text.substr(i).starts_with("**") ? "**" : text[i] == '`' ? "`" : "";
    const std::size_t close = marker.empty() ? std::string_view::npos : text.find(marker, i + marker.size());
    // An empty span such as "``" or "****" does not count: its marker stays plain text and the
    // scan moves past it.
    if (close == std::string_view::npos || close == i + marker.size()) {
      i += marker.empty() ? 1 : marker.size();
      continue;
    }
    flush_plain(i);
    out += roff_bold(text.substr(i + marker.size(), close - i - marker.size()));
    i = close + marker.size();
    plain_from = i;
  }
  flush_plain(text.size());
  return out;
}

std::string roff_bold(std::string_view text) { return "\\fB" + roff_escape(text) + "\\fR"; }

std::string roff_italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

}  // namespace novat::docgen
