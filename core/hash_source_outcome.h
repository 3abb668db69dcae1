// What a hash source of a manifest gives: the hash that stands for the signed
// object, and the typed extras that describe it.
#pragma once

#include <string>

#include "core/json/value.h"

namespace novat {

struct HashSourceOutcome {
  std::string binary_hash;  // the hash text that goes into the manifest
  json::Value extras;       // the typed extras as a JSON value
};

}  // namespace novat
