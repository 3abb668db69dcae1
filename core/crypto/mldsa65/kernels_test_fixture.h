// A test fixture parameterised by kernel set: each test runs once per set,
// forced for its duration, and is skipped where the processor lacks the set.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/crypto/mldsa65/kernels.h"

namespace novat::mldsa65 {

class OnEveryKernelSet : public ::testing::TestWithParam<Kernels> {
 protected:
  void SetUp() override {
    if (!kernels_available(GetParam())) GTEST_SKIP() << kernels_name(GetParam()) << " not on this processor";
    force_kernels(GetParam());
  }
  void TearDown() override { force_kernels(std::nullopt); }
};

inline std::string kernel_set_name(const ::testing::TestParamInfo<Kernels>& info) {
  return kernels_name(info.param);
}

}  // namespace novat::mldsa65
