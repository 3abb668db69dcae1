// How `verify` shows texts taken from the files it checks (hashes, key ids,
// algorithm labels) inside its messages: a file may hold any Unicode text,
// control characters included, and a report must not pass those on to the
// terminal. display::value() and json::quoted() live with the other display
// rules.
#pragma once

#include "core/json/quoted.h"  // json::quoted()
#include "core/text/display.h"  // display::path(), display::value()
