#include "tool/progress_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace novat {
namespace {

TEST(ProgressText, TreeShowsFilesAndBytesWithTheirRates) {
  struct Case {
    std::uint64_t files;
    std::uint64_t bytes;
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, 0.0, "hashing: 0 files, 0 B, 0.0 files/s, 0 B/s, 0:00"},
      {1, 1023, 1.0, "hashing: 1 file, 1023 B, 1.0 files/s, 1023 B/s, 0:01"},
      {2, 1024, 4.0, "hashing: 2 files, 1.0 KiB, 0.5 files/s, 256 B/s, 0:04"},
      {1834, 512ull << 20, 2.5, "hashing: 1834 files, 512.0 MiB, 734 files/s, 204.8 MiB/s, 0:02"},
      {7, 3ull << 30, 75.0, "hashing: 7 files, 3.0 GiB, 0.1 files/s, 41.0 MiB/s, 1:15"},
      {90000, 5ull << 40, 3725.0, "hashing: 90000 files, 5.0 TiB, 24 files/s, 1.4 GiB/s, 1:02:05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(ProgressKind::kTree, HashCounts{c.files, c.bytes, std::nullopt}, c.seconds), c.text);
  }
}

TEST(ProgressText, OneFileShowsHowFarAndTimeLeftButNoFileCount) {
  struct Case {
    std::uint64_t bytes;
    std::optional<std::uint64_t> size;
    double seconds;
    std::string text;
  };
  const Case cases[] = {
      {0, 1ull << 30, 0.0, "hashing: 0 B of 1.0 GiB (0%), 0 B/s"},  // no rate yet, so no time left
      {512ull << 20, 1ull << 30, 2.5, "hashing: 512.0 MiB of 1.0 GiB (50%), 204.8 MiB/s, 0:03 left"},
      {1ull << 30, 1ull << 30, 5.0, "hashing: 1.0 GiB of 1.0 GiB (100%), 204.8 MiB/s, 0:00 left"},
      {999, 1000, 1.0, "hashing: 999 B of 1000 B (99%), 999 B/s, 0:01 left"},  // never 100% nor 0:00 too soon
      {3ull << 30, 1ull << 30, 1.0, "hashing: 1.0 GiB of 1.0 GiB (100%), 3.0 GiB/s, 0:00 left"},  // it grew
      {0, 0, 1.0, "hashing: 0 B of 0 B (100%), 0 B/s"},
      {7ull << 30, 20ull << 30, 2000.0, "hashing: 7.0 GiB of 20.0 GiB (35%), 3.6 MiB/s, 1:01:55 left"},
      {6ull << 20, std::nullopt, 2.0, "hashing: 6.0 MiB, 3.0 MiB/s, 0:02"},  // a pipe: size unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(ProgressKind::kOneFile, HashCounts{1, c.bytes, c.size}, c.seconds), c.text);
  }
}

TEST(ProgressWanted, OnlyOnATerminalThatAllowsIt) {
  struct Case {
    bool terminal;
    const char* term;
    bool wanted;
  };
  const Case cases[] = {
      {true, "xterm-256color", true}, {false, "xterm", false}, {true, "dumb", false},
      {true, nullptr, false},         {true, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_wanted(c.terminal, c.term), c.wanted) << c.terminal << " " << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace novat
