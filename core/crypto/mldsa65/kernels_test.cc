#include "core/crypto/mldsa65/kernels.h"

#include <gtest/gtest.h>

#include <string>

namespace novat::mldsa65 {
namespace {

using Outcome = KernelsRequest::Outcome;

// The set that runs when nothing (or nothing that can run) is asked for.
Kernels best() {
  for (Kernels k : {Kernels::kAvx512, Kernels::kAvx2}) {
    if (kernels_available(k)) return k;
  }
  return Kernels::kPortable;
}

TEST(KernelsRequest, NamesAreTakenExactlyAndOnlyAnAvailableSetIsHonoured) {
  struct Case {
    const char* value;
    Outcome outcome;
    Kernels running;
  };
  const auto asked = [](Kernels k) {
    return Case{kernels_name(k), kernels_available(k) ? Outcome::kHonoured : Outcome::kUnavailable,
                kernels_available(k) ? k : best()};
  };
  const Case cases[] = {
      {nullptr, Outcome::kNone, best()},
      {"", Outcome::kNone, best()},
      asked(Kernels::kPortable),
      asked(Kernels::kAvx2),
      asked(Kernels::kAvx512),
      {"AVX2", Outcome::kUnknown, best()},
      {"avx2 ", Outcome::kUnknown, best()},
      {"neon", Outcome::kUnknown, best()},
      {"portable\n", Outcome::kUnknown, best()},
  };
  for (const Case& c : cases) {
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    const KernelsRequest request = read_kernels_request(c.value);
    EXPECT_EQ(request.outcome, c.outcome) << shown;
    EXPECT_EQ(request.running, c.running) << shown;
    EXPECT_EQ(request.value, c.value == nullptr ? "" : c.value);
  }
}

TEST(KernelsRequest, ThePortableSetRunsEverywhereAndVectorSetsOnlyOnX86_64) {
  EXPECT_TRUE(kernels_available(Kernels::kPortable));
#if !defined(__x86_64__)
  EXPECT_FALSE(kernels_available(Kernels::kAvx2));
  EXPECT_FALSE(kernels_available(Kernels::kAvx512));
  EXPECT_EQ(read_kernels_request(nullptr).running, Kernels::kPortable);
#endif
  // AVX-512 kernels build on the AVX2 ones.
  if (kernels_available(Kernels::kAvx512)) {
    EXPECT_TRUE(kernels_available(Kernels::kAvx2));
  }
}

TEST(KernelsRequest, TheSetInUseFollowsTheEnvironmentUntilForced) {
  EXPECT_EQ(active_kernels(), kernels_request().running);
  force_kernels(Kernels::kPortable);
  EXPECT_EQ(active_kernels(), Kernels::kPortable);
  force_kernels(std::nullopt);
  EXPECT_EQ(active_kernels(), kernels_request().running);
}

}  // namespace
}  // namespace novat::mldsa65
