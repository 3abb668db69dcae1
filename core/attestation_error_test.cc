/*
 * Pins the integrity-check display text ("Integrity check error: " followed by the detail), and
 * checks that with_prefix yields exactly prefix plus that text as one Error with no cause.
 */
#include "core/attestation_error.h"

#include <gtest/gtest.h>

namespace novat {
namespace {

TEST(AttestationError, IntegrityCheckDisplaysDetailAfterKindText) {
  const AttestationError error = AttestationError::integrity_check("CEG outbox io: boom");
  EXPECT_EQ(error.kind(), AttestationError::Kind::kIntegrityCheck);
  EXPECT_EQ(error.to_string(), "Integrity check error: CEG outbox io: boom");
}

TEST(AttestationError, PrefixFormsOneMessageWithoutCause) {
  const Error error = AttestationError::integrity_check("x").with_prefix("write CEG outbox: ");
  EXPECT_EQ(error.message(), "write CEG outbox: Integrity check error: x");
  EXPECT_EQ(error.cause(), nullptr);
}

}  // namespace
}  // namespace novat
