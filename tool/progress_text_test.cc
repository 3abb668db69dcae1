#include "tool/progress_line.h"

#include <gtest/gtest.h>

#include <string>

namespace novat {
namespace {

TEST(ProgressText, CountsSizesRateAndElapsedTime) {
  struct Case {
    std::uint64_t files;
    std::uint64_t bytes;
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, 0.0, "hashing: 0 files, 0 B, 0 B/s, 0:00"},
      {1, 1023, 1.0, "hashing: 1 file, 1023 B, 1023 B/s, 0:01"},
      {2, 1024, 2.0, "hashing: 2 files, 1.0 KiB, 512 B/s, 0:02"},
      {1834, 512ull << 20, 2.5, "hashing: 1834 files, 512.0 MiB, 204.8 MiB/s, 0:02"},
      {7, 3ull << 30, 75.0, "hashing: 7 files, 3.0 GiB, 41.0 MiB/s, 1:15"},
      {9, 5ull << 40, 3725.0, "hashing: 9 files, 5.0 TiB, 1.4 GiB/s, 1:02:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.files, c.bytes, c.seconds), c.text);
}

TEST(ProgressWanted, OnlyOnATerminalThatAllowsIt) {
  struct Case {
    bool terminal;
    const char* no_color;
    const char* term;
    bool wanted;
  };
  const Case cases[] = {
      {true, nullptr, "xterm-256color", true},
      {true, "", "xterm", true},  // an empty NO_COLOR counts as unset
      {false, nullptr, "xterm", false},
      {true, "1", "xterm", false},
      {true, nullptr, "dumb", false},
      {true, nullptr, nullptr, false},
      {true, nullptr, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_wanted(c.terminal, c.no_color, c.term), c.wanted)
        << c.terminal << " " << (c.no_color ? c.no_color : "(unset)") << " " << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace novat
