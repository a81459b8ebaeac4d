/*
 * Checks when a download directory is refused: if its mode lets the group or others write, the
 * error must quote that mode and a chmod command, and a directory that does not exist is refused
 * too. The cases run in order on one temporary directory whose mode is changed in place, so the
 * last step restores it.
 */
#include "store/store_trust.h"

#include "platform/errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarzel {
namespace {

namespace fs = std::filesystem;

class StoreTrust : public test::TempDirTest
{
};

TEST_F(StoreTrust, ADownloadDirectoryOthersMayWriteIsRefusedWithTheFix)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: Windows has no permission bits";
#endif
  // Each mode is paired with its four octal digits as the message shows them, or with nothing when
  // it is accepted. The sticky bit does not help: 01777 still lets others write.
  const std::vector<std::pair<fs::perms, std::string>> cases = {{static_cast<fs::perms>(0700), ""},
                                                                {static_cast<fs::perms>(0755), ""},
                                                                {static_cast<fs::perms>(0770), "0770"},
                                                                {static_cast<fs::perms>(0702), "0702"},
                                                                {static_cast<fs::perms>(01777), "1777"}};
  for (const auto& [mode, shown] : cases) {
    SCOPED_TRACE(shown);
    fs::permissions(tmp(), mode);
    if (shown.empty()) {
      EXPECT_NO_THROW(require_trusted_download_dir(tmp()));
      continue;
    }
    try {
      require_trusted_download_dir(tmp());
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(),
                "The download directory " + tmp().string() + " can be written by other users (mode " + shown +
                    "), so no client in it can be trusted: chmod 700 " + tmp().string());
    }
  }
  fs::permissions(tmp(), fs::perms::owner_all);
}

TEST_F(StoreTrust, WhatIsMissingIsNeitherOwnedNorTrusted)
{
  EXPECT_TRUE(owned_by_user_or_root(tmp()));
  EXPECT_FALSE(owned_by_user_or_root(tmp() / "missing"));
  EXPECT_THROW(require_trusted_download_dir(tmp() / "missing"), Error);
}

} // namespace
} // namespace quarzel
