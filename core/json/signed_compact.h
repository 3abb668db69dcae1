// Reading a value of a signed document straight into its sorted compact text,
// on the short road that documents written by this tool take.
//
// A verifier needs two things from the value: its sorted compact text (the
// bytes that were hashed and signed) and the assurance that the document
// passes the signed-document check of strict_check.h (no member name twice,
// no integer beyond the 64-bit range). Reading into a tree of values, checking
// the raw text separately and writing the tree back gives both, but costs
// several times the text in memory and time. A document whose objects already
// list their members in ascending order of their names gives both in one pass:
// ascending names cannot repeat, and the text copied out is already sorted.
//
// read_signed_compact() takes that road and says when it cannot vouch for the
// value: the caller then takes the general road (parse, check, write), which
// gives the verdict and, for a refused document, its exact fault.
#pragma once

#include <string>

#include "core/error.h"
#include "core/json/reader.h"

namespace novat::json {

// Reads the next value of `r` (Reader::read_compact: the same faults at the
// same positions) and appends its sorted compact form to `out`. Returns true
// when the value is vouched for: every object in it lists its members in
// strictly ascending byte order of their names, and no number in it is one
// that an integer literal beyond the 64-bit range could have become. Returns
// false when it is not (`out` then holds text that must not be used): the
// value may still be acceptable, but only the general road can tell.
[[nodiscard]] Result<bool> read_signed_compact(Reader& r, std::string& out);

// Whether the sorted compact text `text` holds a number written in scientific
// notation with an exponent of 18 or more: the form in which the writers show
// every integer literal beyond the 64-bit range that a reader held rounded
// (-2^63 - 1 and below is -9.2e+18 or less, 2^64 and above 1.8e+19 or more).
// Text inside strings may match too; a false alarm only sends a document down
// the general road.
[[nodiscard]] bool may_hold_rounded_integer(std::string_view text);

}  // namespace novat::json
