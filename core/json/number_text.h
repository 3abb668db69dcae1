// Shortest round-trip decimal digits of a binary64 value, shared by the float
// writers of the sorted compact form and of canonical JSON.
#pragma once

namespace novat::json {

// A finite non-zero double as ±0.d1d2...dn × 10^(exponent + 1), that is
// d1.d2...dn × 10^exponent: the shortest digit string that reads back as the
// same value (ties resolved to the one nearest the exact value).
struct ShortestDecimal {
  bool negative = false;
  char digits[24] = {};
  int count = 0;     // n, 1..17
  int exponent = 0;  // decimal exponent of d1
};

// `d` must be finite and non-zero.
ShortestDecimal shortest_decimal(double d);

}  // namespace novat::json
