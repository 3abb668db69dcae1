// The build manifest contribution: a second, independently signed record of a
// build that `sign` drops into the local outbox when the pipeline attests on a
// human key's behalf under a delegation grant.
#pragma once

#include <span>
#include <string>

#include "core/error.h"

namespace novat {

struct ContributionInput {
  std::span<const std::uint8_t> ed25519_seed;   // bytes read from --ed25519-seed
  std::span<const std::uint8_t> mldsa65_seed;   // bytes read from --mldsa-secret
  std::string key_id;
  std::string target;
  std::string binary_hash;
  std::string build_id;
  std::string binary_version;
  std::string manifest_bytes;  // the signed manifest exactly as written out
  std::string on_behalf_of;
  std::string delegation_ref;
};

// Signs the contribution and writes it into the outbox; prints the written path
// on standard error.
[[nodiscard]] Status emit_contribution(const ContributionInput& input);

}  // namespace novat
