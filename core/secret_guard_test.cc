#include "core/crypto/secret.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "core/crypto/mldsa65/mldsa65.h"

namespace novat {
namespace {

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string vm_flags_of(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool left_out_of_dumps(const void* address) {
  return (vm_flags_of(address) + " ").find(" dd ") != std::string::npos;
}

TEST(SecretMemory, LongLivedSecretsSitInPagesLeftOutOfCoreDumps) {
  const std::array<std::uint8_t, 40> source{1, 2, 3};
  const SecretBytes bytes{std::span<const std::uint8_t>(source)};
  EXPECT_TRUE(left_out_of_dumps(bytes.span().data()));
  EXPECT_EQ(bytes.span()[2], 3);

  const std::array<std::uint8_t, mldsa65::kSeedBytes> xi{7};
  const mldsa65::KeyPair pair = mldsa65::keygen(xi);
  EXPECT_TRUE(left_out_of_dumps(pair.secret_key.bytes().data()));
  EXPECT_TRUE(left_out_of_dumps(pair.secret_key.bytes().data() + mldsa65::kSecretKeyBytes - 1));
}

TEST(SecretMemory, AMovedSecretBoxKeepsItsPagesAndTheOldOneReadsAsZeros) {
  const std::array<std::uint8_t, 32> source{9, 8, 7};
  SecretBox<32> a{std::span<const std::uint8_t, 32>(source)};
  const std::uint8_t* where = a.span().data();
  SecretBox<32> b = std::move(a);
  EXPECT_EQ(b.span().data(), where);
  EXPECT_EQ(b.span()[0], 9);
  for (std::uint8_t byte : a.span()) EXPECT_EQ(byte, 0);  // NOLINT(bugprone-use-after-move)
  SecretBox<32> c;
  c = std::move(b);
  EXPECT_EQ(c.span()[1], 8);
}

TEST(SecretMemory, GuardedProcessIsNotDumpable) {
  const pid_t pid = ::fork();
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
