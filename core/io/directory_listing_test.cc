#include "core/io/directory_listing.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/fd.h"
#include "tests/support/scratch_files.h"

namespace novat::io {
namespace {

using novat::testing::TempDir;
using novat::testing::write_file;

bool json_name(std::string_view name) { return name.ends_with(".json"); }

TEST(DirectoryNames, KeepsTheAcceptedNamesSortedAndStopsPastTheMost) {
  TempDir dir;
  for (const char* name : {"b.json", "a.json", "c.json", "notes.txt"}) write_file(dir / name, "");
  Result<Fd> fd = open_file(dir.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd);

  struct Case {
    std::size_t most;
    std::vector<std::string> names;  // when every accepted name was kept
    bool more;
  };
  for (const Case& c : {Case{3, {"a.json", "b.json", "c.json"}, false}, Case{10, {"a.json", "b.json", "c.json"}, false},
                        Case{2, {}, true}, Case{0, {}, true}}) {
    SCOPED_TRACE(c.most);
    // Listed twice through the same descriptor: the caller's stays usable.
    for (int round = 0; round < 2; ++round) {
      Result<DirectoryNames> listed = directory_names(fd->get(), json_name, c.most);
      ASSERT_TRUE(listed) << listed.error().message();
      EXPECT_EQ(listed->more, c.more);
      if (c.more) {
        EXPECT_EQ(listed->names.size(), c.most);
      } else {
        EXPECT_EQ(listed->names, c.names);
      }
    }
  }
}

TEST(DirectoryNames, ADescriptorThatIsNoDirectoryFailsWithTheSystemsError) {
  TempDir dir;
  write_file(dir / "f", "");
  Result<Fd> fd = open_file(dir / "f", O_RDONLY);
  ASSERT_TRUE(fd);
  Result<DirectoryNames> listed = directory_names(fd->get(), json_name, 10);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace novat::io
