/*
 * Checks how secret material is held in memory. SecretBytes and ML-DSA-65 secret keys sit in pages
 * left out of core dumps. A moved SecretBox hands over its storage and leaves zeros behind.
 * guard_process_secrets() makes the whole process non-dumpable.
 */
#include "core/crypto/secret.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/crypto/mldsa65/mldsa65.h"
#include "tests/support/memory_maps.h"

namespace novat {
namespace {

TEST(SecretMemory, LongLivedSecretsSitInPagesLeftOutOfCoreDumps) {
  const std::array<std::uint8_t, 40> source{1, 2, 3};
  const SecretBytes bytes{std::span<const std::uint8_t>(source)};
  EXPECT_TRUE(testing::left_out_of_core_dumps(bytes.span().data()));
  EXPECT_EQ(bytes.span()[2], 3);

  const std::array<std::uint8_t, mldsa65::kSeedBytes> xi{7};
  const mldsa65::KeyPair pair = mldsa65::keygen(xi);
  EXPECT_TRUE(testing::left_out_of_core_dumps(pair.secret_key.bytes().data()));
  // The last byte is checked as well, since a secret key of this size may reach into a further
  // page.
  EXPECT_TRUE(testing::left_out_of_core_dumps(pair.secret_key.bytes().data() + mldsa65::kSecretKeyBytes - 1));
}

TEST(SecretMemory, AMovedSecretBoxKeepsItsPagesAndTheOldOneReadsAsZeros) {
  const std::array<std::uint8_t, 32> source{9, 8, 7};
  SecretBox<32> a{std::span<const std::uint8_t, 32>(source)};
  const std::uint8_t* where = a.span().data();
  SecretBox<32> b = std::move(a);
  // The same address after the move shows the storage itself changed hands rather than being
  // copied into new pages.
  EXPECT_EQ(b.span().data(), where);
  EXPECT_EQ(b.span()[0], 9);
  for (std::uint8_t byte : a.span()) EXPECT_EQ(byte, 0);  // NOLINT(bugprone-use-after-move)
  SecretBox<32> c;
  c = std::move(b);
  EXPECT_EQ(c.span()[1], 8);
}

TEST(SecretMemory, GuardedProcessIsNotDumpable) {
  // Runs in a forked child so that making the process non-dumpable leaves the test runner
  // unchanged.
  const pid_t pid = ::fork();
  // The child reports through its exit code, and _exit skips the test framework's exit handlers.
  if (pid == 0) {
    const bool guarded = static_cast<bool>(guard_process_secrets());
    ::_exit(guarded && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace novat
