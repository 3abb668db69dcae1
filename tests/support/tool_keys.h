// A fixture for end-to-end tests that sign: one key pair for the whole test
// suite, made by the tool's own generate-keys.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/support/scratch_files.h"

namespace novat::testing {

class ToolKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    RunResult r = run_tool({"generate-keys", "--output-dir", keys_->path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  static std::string ed_seed() { return *keys_ / "ed25519.seed"; }
  static std::string ml_seed() { return *keys_ / "mldsa65.secret"; }

  static inline TempDir* keys_ = nullptr;
};

}  // namespace novat::testing
