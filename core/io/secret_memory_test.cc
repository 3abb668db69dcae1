#include "core/io/secret_memory.h"
#include "tests/support/memory_maps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace novat::io {
namespace {

bool has_flag(const std::string& vm_flags, const std::string& flag) {
  return (vm_flags + " ").find(" " + flag + " ") != std::string::npos;
}

TEST(DumpExcludedMemory, PagesAreLeftOutOfCoreDumpsAndStartZeroed) {
  if (!testing::dump_exclusion_observable()) GTEST_SKIP() << testing::kNoDumpExclusion;
  for (std::size_t size : {1, 32, 4032, 70000}) {
    auto* bytes = static_cast<std::uint8_t*>(allocate_dump_excluded(size));
    ASSERT_NE(bytes, nullptr);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << size;
    std::memset(bytes, 0x5a, size);
    const std::string flags = testing::vm_flags_of(bytes + size - 1);
    EXPECT_TRUE(has_flag(flags, "dd")) << size << ": " << flags;
    free_dump_excluded(bytes, size);
  }
  // Memory given back and handed out again starts zeroed too, in excluded pages.
  for (int round = 0; round < 3; ++round) {
    auto* bytes = static_cast<std::uint8_t*>(allocate_dump_excluded(4032));
    for (std::size_t i = 0; i < 4032; ++i) ASSERT_EQ(bytes[i], 0) << round;
    EXPECT_TRUE(has_flag(testing::vm_flags_of(bytes), "dd"));
    std::memset(bytes, 0x5a, 4032);
    free_dump_excluded(bytes, 4032);
  }
  // Ordinary heap memory is dumped: the check above can tell the two apart.
  auto ordinary = std::make_unique<std::uint8_t[]>(64);
  EXPECT_FALSE(has_flag(testing::vm_flags_of(ordinary.get()), "dd"));
}

TEST(DumpExcludedMemory, MakeProcessUndumpableClearsTheFlagOfThisProcessOnly) {
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool made = static_cast<bool>(make_process_undumpable());
    ::_exit(made && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

}  // namespace
}  // namespace novat::io
