/*
 * Checks what ownership_of reports for a path: whether the entry belongs to the user or root,
 * whether the group or others may write to it, and its permission bits. The tests set up modes and
 * owners on temporary entries, or look at the root directory, and compare the result. A path that
 * does not exist gives nullopt.
 */
#include "platform/ownership.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quarzel {
namespace {

namespace fs = std::filesystem;

class OwnershipTest : public test::TempDirTest
{
};

TEST_F(OwnershipTest, WhatTheUserMakesIsTheUsers)
{
  const fs::path file = tmp() / "file";
  test::write_bytes(file, "");
  // The mode is set outright so that the umask of whoever runs the tests cannot leave a group
  // write bit, which would upset the others_may_write check below.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& path : {file, tmp()}) {
    SCOPED_TRACE(path.string());
    const auto ownership = platform::ownership_of(path);
    ASSERT_TRUE(ownership);
    EXPECT_TRUE(ownership->by_user_or_root);
  }
  EXPECT_FALSE(platform::ownership_of(file)->others_may_write);
  EXPECT_EQ(platform::ownership_of(tmp() / "missing"), std::nullopt);
}

TEST_F(OwnershipTest, WriteBitsOfTheGroupOrOthersCount)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: Windows has no permission bits";
#endif
  // One write bit is enough: 0720 has the group's and 0702 the others'. Reading and searching do
  // not count, so 0755 gives false. The sticky bit of 01777 does not soften the answer.
  const std::vector<std::pair<unsigned, bool>> cases = {{0700, false},
                                                        {0755, false},
                                                        {0750, false},
                                                        {0500, false},
                                                        {0770, true},
                                                        {0702, true},
                                                        {0720, true},
                                                        {0777, true},
                                                        {01777, true},
                                                        {02770, true}};
  for (const auto& [mode, others_may_write] : cases) {
    // The trace prints the mode in decimal: a failure at 0755 shows as 493.
    SCOPED_TRACE(mode);
    fs::permissions(tmp(), static_cast<fs::perms>(mode));
    const auto ownership = platform::ownership_of(tmp());
    ASSERT_TRUE(ownership);
    EXPECT_EQ(ownership->others_may_write, others_may_write);
    // The extra bits are reported too: 01777 and 02770 must come back whole, not cut down to their
    // last three digits.
    EXPECT_EQ(ownership->permissions, mode);
  }
  // Gives the owner full access again after the last mode, so that the fixture gets its directory
  // back in an ordinary state.
  fs::permissions(tmp(), fs::perms::owner_all);
}

// The system's own directories are root's: what root owns counts for every user.
TEST_F(OwnershipTest, RootsEntryCountsForEveryUser)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: Windows has no owner ids here";
#endif
  const auto ownership = platform::ownership_of("/");
  ASSERT_TRUE(ownership);
  EXPECT_TRUE(ownership->by_user_or_root);
}

TEST_F(OwnershipTest, AnotherUsersEntryIsNotTheUsers)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: Windows has no owner ids here";
#else
  // Giving a file to another user takes privilege, so an ordinary run skips the test.
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give an entry to another user";
  }
  const fs::path file = tmp() / "file";
  test::write_bytes(file, "");
  // The effective user is root at this point, so any id other than 0 makes the file neither the
  // user's nor root's.
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(platform::ownership_of(file)->by_user_or_root);
  const fs::path link = tmp() / "link"; // links followed: the entry it leads to counts
  // The link itself is made by root; a check of the link instead of its target would therefore
  // report true.
  fs::create_symlink(file, link);
  EXPECT_FALSE(platform::ownership_of(link)->by_user_or_root);
#endif
}

} // namespace
} // namespace quarzel
