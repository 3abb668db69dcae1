#include "core/json/canonical.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "tests/support/scratch_files.h"

namespace novat::json {
namespace {

namespace fs = std::filesystem;

const fs::path kJcs = fs::path(NOVAT_TEST_DATA_DIR) / "jcs";

TEST(Canonical, PublishedInputsGiveExpectedBytes) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(kJcs / "input")) {
    const std::string name = entry.path().filename().string();
    auto v = parse(testing::read_file(entry.path()));
    ASSERT_TRUE(v) << name << ": " << v.error().message();
    auto text = canonical_json(*v);
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(*text, testing::read_file(kJcs / "output" / name)) << name;
    ++count;
  }
  EXPECT_EQ(count, 6);
}

TEST(Canonical, PublishedNumberFileMatchesEcmaScriptForm) {
  std::ifstream in(kJcs / "es6testfile10k.txt");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos);
    std::uint64_t bits = 0;
    std::from_chars(line.data(), line.data() + comma, bits, 16);
    std::string out;
    write_ecmascript_number(out, std::bit_cast<double>(bits));
    ASSERT_EQ(out, line.substr(comma + 1)) << line;
    ++count;
  }
  EXPECT_EQ(count, 10000);
}

TEST(Canonical, RefusesNameThatIsNotUtf8) {
  Object o;
  o.insert_or_assign("ok", 1);
  o.insert_or_assign("\xC0\xAF", 2);
  EXPECT_EQ(canonical_json(o).error().message(), "invalid UTF-8 key");
  Object lone;
  lone.insert_or_assign("\xED\xA0\x80", 1);  // encoded surrogate
  EXPECT_EQ(canonical_json(Array{Value(lone)}).error().message(), "invalid UTF-8 key");
}

TEST(Canonical, NonFiniteNumbersCannotBeHeld) {
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

}  // namespace
}  // namespace novat::json
