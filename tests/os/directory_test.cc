// Listing directories with each entry's own type.
#include "os/directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_print.h"
#include "support/temp_dir.h"

namespace corvalith::os {
namespace {

using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

// Builds small trees in a temporary directory and checks what ListDirectory and CheckDirectory
// report about them. The listing is compared entry by entry with a table that fixes both order and
// type. The failure cases compare errno values and, in places, the start of the message, which
// names the failing call and the path. Each test has its own TempDir, so none depends on another's
// files.
TEST(ListDirectoryTest, SortedByNameWithOwnTypes) {
  TempDir tmp;
  const std::string dir = tmp / "list";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/b-dir").c_str(), 0755), 0);
  WriteFile(dir + "/a-file", "x");
  // The link points at a directory, so a lookup that followed it would give Directory; the table
  // wants Link.
  ASSERT_EQ(::symlink("b-dir", (dir + "/c-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/d-fifo").c_str(), 0644), 0);
  WriteFile(dir + "/B-upper", "x");
  WriteFile(dir + "/\xc3\xa9-high", "x");

  auto entries = ListDirectory(dir);
  ASSERT_TRUE(entries) << entries.error().Message();
  struct Want {
    std::string Name;
    EntryType Type;
  };
  // Byte order: upper case before lower case, bytes above 0x7f last.
  const Want want[] = {{"B-upper", EntryType::Regular},   {"a-file", EntryType::Regular},
                       {"b-dir", EntryType::Directory},   {"c-link", EntryType::Link},
                       {"d-fifo", EntryType::Other},      {"\xc3\xa9-high", EntryType::Regular}};
  // Fatal on a mismatch, because the loop below indexes entries by the table's length and would
  // run past a shorter listing.
  ASSERT_EQ(entries->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*entries)[i].Name, want[i].Name) << i;
    EXPECT_EQ((*entries)[i].Type, want[i].Type) << want[i].Name;
  }
}

TEST(ListDirectoryTest, Errors) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  auto missing = ListDirectory(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // system's own text open.
  EXPECT_EQ(missing.error().Message().rfind("open " + (tmp / "missing") + ": ", 0), 0u)
      << missing.error().Message();
  auto file = ListDirectory(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Errno(), ENOTDIR);
}

TEST(CheckDirectoryTest, TellsDirectoriesFromTheRest) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  EXPECT_TRUE(CheckDirectory(tmp.Path()));
  auto file = CheckDirectory(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Errno(), ENOTDIR);
  EXPECT_EQ(file.error().Message().rfind("chdir " + (tmp / "file") + ": ", 0), 0u);
  auto missing = CheckDirectory(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);
}

}  // namespace
}  // namespace corvalith::os
