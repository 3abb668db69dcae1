// Text for the roff man macros (man(7), groff_man(7)): escaping plain text so
// that groff prints it exactly as written, and the few font changes a manual
// page needs.
#pragma once

#include <string>
#include <string_view>

namespace novat::docgen {

// `text` escaped for roff input, to be printed as it stands:
//   - "\" becomes "\e"; "-" becomes "\-" (a real minus, so that option names
//     copied from the page work in a shell);
//   - the quotes "'", '"' and "`", and "^" and "~", become named glyphs
//     (\(aq, \(dq, \(ga, \(ha, \(ti), which groff would otherwise turn into
//     typographic forms or which break macro arguments;
//   - every character outside ASCII becomes "\[uXXXX]", so the page needs no
//     input encoding (each maximal ill-formed subpart becomes one U+FFFD, as
//     utf8::lossy() shows it);
//   - a "." or "'" at the start of a line is preceded by "\&", so that it is
//     not read as a request.
// Line breaks pass through unchanged.
[[nodiscard]] std::string roff_escape(std::string_view text);

// A help text of the command table, which marks words the Markdown way, as
// roff: "**strong**" and "`code`" spans are set in bold without their markers
// (code as man pages show what is typed), the rest escaped as roff_escape()
// does. A marker without its closing partner is text; inside a code span
// "**" is text.
[[nodiscard]] std::string roff_markdown(std::string_view text);

// `text` escaped and set in bold ("\fB...\fR").
[[nodiscard]] std::string roff_bold(std::string_view text);

// `text` escaped and set in italics ("\fI...\fR").
[[nodiscard]] std::string roff_italic(std::string_view text);

}  // namespace novat::docgen
