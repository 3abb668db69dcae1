// Canonical JSON by the JSON Canonicalization Scheme, RFC 8785.
//
// No whitespace; strings by the shared escape rules (see writer.h); object
// members ordered by their names as sequences of UTF-16 code units (so a
// character above U+FFFF, written as a surrogate pair, sorts before
// U+E000..U+FFFF); every number first converted to binary64 (integers beyond
// 2^53 round to nearest, ties to even) and written by the ECMAScript
// Number-to-String rule: 1.0 -> "1", 1e21 -> "1e+21", 1e-7 -> "1e-7",
// 0.000001 -> "0.000001", -0.0 -> "0".
#pragma once

#include <string>

#include "core/error.h"
#include "core/json/value.h"

namespace novat::json {

// The canonical JSON bytes of `value`. Failure: "invalid float value" for a
// non-finite number (which a Value built through its constructors or the
// reader cannot hold) and "invalid UTF-8 key" for a member name that is not
// valid UTF-8. Nothing partial is returned on failure.
[[nodiscard]] Result<std::string> canonical_json(const Value& value);

// Appends the ECMAScript Number-to-String form of `d`. `d` must be finite.
void write_ecmascript_number(std::string& out, double d);

}  // namespace novat::json
