// Passes over raw JSON text (RFC 8259) that build no value: a syntax check,
// and the stricter check a verifier holds signed documents to.
//
// The syntax check accepts exactly the grammar of RFC 8259 over UTF-8 text:
// the same tokens, escapes and whitespace as the reader (reader.h), with the
// same fault messages, but it judges syntax only: a \u escape of a lone
// surrogate is a well-formed escape, and a number of any magnitude is a
// well-formed number. It is what a record reader runs over the members it
// does not know, which are skipped unexamined beyond their syntax.
//
// The signed-document check adds two rules that make a document mean one
// thing to every reader, so that what was signed is what is shown:
//   - no object anywhere holds a member name twice (names are compared after
//     their escapes are undone, so "a" and "\u0061" are the same name);
//   - no integer literal (no fraction, no exponent) lies outside the 64-bit
//     range, -2^63 .. 2^64 - 1, where it could only be held rounded.
//
// Every fault message ends with " at line {} column {}", counted as the
// reader counts them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json/reader.h"

namespace novat::json {

// Checks the syntax of the one value that starts at `offset` (after optional
// whitespace) and returns the offset just past it. Arrays and objects may
// nest `depth_allowance` deep (0: only a scalar). Faults are the reader's:
// "EOF while parsing a value", "expected ident", "key must be a string",
// "trailing comma", "invalid escape", "recursion limit exceeded", ...
[[nodiscard]] Result<std::size_t> skip_syntax(std::string_view bytes, std::size_t offset, int depth_allowance);

// Checks that `bytes` is one JSON value with optional whitespace around it,
// nesting at most `max_depth` arrays and objects. Faults as skip_syntax(),
// and "trailing characters".
[[nodiscard]] Status check_syntax(std::string_view bytes, int max_depth = kMaxDepth);

// The first syntax fault of `bytes` as a document (as check_syntax() finds
// it), or nothing when the text is JSON as far as it was scanned: nesting
// beyond `max_depth` stops the scan without a verdict, since such a text is
// refused for its depth, not for its syntax.
[[nodiscard]] std::optional<Error> syntax_fault(std::string_view bytes, int max_depth = kMaxDepth);

// check_syntax() plus the two rules of a signed document (see the top of this
// file). Further faults, naming the member by its path from the top-level
// value (names that are not plain words written as ["..."] with escapes, so a
// name cannot smuggle control characters or line breaks into a report):
//   "duplicate member extras.files[\"a b\"]" at the second occurrence
//   "integer beyond the 64-bit range in extras.size" at the number; an array
//       element is named by its index ("extras.list[2]"), the top-level value
//       as "the document".
[[nodiscard]] Status check_signed_document(std::string_view bytes, int max_depth = kMaxDepth);

}  // namespace novat::json
