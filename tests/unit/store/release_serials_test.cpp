/*
 * Remembers the last accepted release, a serial and a key, for each name in one JSON file, and
 * checks how that file is read and rewritten. Recording replaces the entry of its own name and
 * carries the others over. A missing file reads as empty, while one that is malformed, too large,
 * a link or a directory reads as an error, and recording then starts a new file unless a directory
 * is in the way.
 */
#include "store/release_serials.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

class ReleaseSerials : public test::TempDirTest
{
protected:
  fs::path file() const { return tmp() / RELEASE_SERIALS_FILE; }
};

TEST_F(ReleaseSerials, WhatIsRecordedReadsBackBesideTheOthers)
{
  ASSERT_TRUE(read_accepted_releases(tmp()).has_value());
  EXPECT_TRUE(read_accepted_releases(tmp())->empty()) << "no file: nothing accepted yet";

  // The third call meets an existing entry: serial 41 becomes 42, and the 7 of the other name
  // stays.
  ASSERT_TRUE(record_accepted_release(tmp(), "1.2/linux_x86_64", {41, "aa11"}).has_value());
  ASSERT_TRUE(record_accepted_release(tmp(), "1.3/linux_x86_64", {7, "bb22"}).has_value());
  ASSERT_TRUE(record_accepted_release(tmp(), "1.2/linux_x86_64", {42, "cc33"}).has_value());

  const auto read = read_accepted_releases(tmp());
  ASSERT_TRUE(read.has_value()) << read.error();
  const AcceptedReleases expected{{"1.2/linux_x86_64", {42, "cc33"}}, {"1.3/linux_x86_64", {7, "bb22"}}};
  EXPECT_EQ(*read, expected);
  // The largest serial a manifest may carry survives the file.
  ASSERT_TRUE(record_accepted_release(tmp(), "1.2/linux_x86_64", {UINT64_MAX, "dd44"}).has_value());
  // 2^64 - 1 would not survive a signed 64-bit number or a double on its way through JSON.
  EXPECT_EQ(read_accepted_releases(tmp())->at("1.2/linux_x86_64").serial, UINT64_MAX);
}

TEST_F(ReleaseSerials, AFileNotOfItsFormIsUnreadableAndWrittenAfresh)
{
  const struct
  {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"1.2/x\": "},
      {"an array", "[]"},
      {"a negative serial", R"({"1.2/x": {"serial": -1, "key": "aa"}})"},
      {"a serial as text", R"({"1.2/x": {"serial": "1", "key": "aa"}})"},
      {"a fraction", R"({"1.2/x": {"serial": 1.5, "key": "aa"}})"},
      {"no key", R"({"1.2/x": {"serial": 1}})"},
      {"an entry that is no object", R"({"1.2/x": 1})"},
      {"too large", std::string(RELEASE_SERIALS_MAX_SIZE + 1, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_bytes(file(), c.text);
    const auto read = read_accepted_releases(tmp());
    ASSERT_FALSE(read.has_value());
    // The message has to name the file, so that a user can tell which one is unreadable.
    EXPECT_NE(read.error().find(file().string()), std::string::npos) << read.error();

    ASSERT_TRUE(record_accepted_release(tmp(), "1.2/x", {3, "ee55"}).has_value());
    const auto again = read_accepted_releases(tmp());
    ASSERT_TRUE(again.has_value()) << again.error();
    // Only the new entry is there: nothing is salvaged from the unreadable text.
    EXPECT_EQ(*again, (AcceptedReleases{{"1.2/x", {3, "ee55"}}}));
  }
}

TEST_F(ReleaseSerials, ALinkOrADirectoryAtItsPlaceIsNeverReadNorWrittenThrough)
{
  const fs::path elsewhere = tmp() / "elsewhere.json";
  // The target is well formed, so a read that followed the link would succeed and give serial 99.
  test::write_bytes(elsewhere, R"({"1.2/x": {"serial": 99, "key": "ff66"}})");
  std::error_code ec;
  fs::create_symlink(elsewhere, file(), ec);
  if (ec) {
    GTEST_SKIP() << "cannot make a symbolic link here: " << ec.message();
  }
  EXPECT_FALSE(read_accepted_releases(tmp()).has_value()) << "a link is never followed";

  ASSERT_TRUE(record_accepted_release(tmp(), "1.2/x", {1, "aa11"}).has_value());
  EXPECT_FALSE(fs::is_symlink(file())) << "the link itself is replaced";
  EXPECT_EQ(test::read_bytes(elsewhere), R"({"1.2/x": {"serial": 99, "key": "ff66"}})");
  EXPECT_EQ(read_accepted_releases(tmp())->at("1.2/x"), (AcceptedRelease{1, "aa11"}));

  fs::remove(file());
  fs::create_directory(file());
  EXPECT_FALSE(read_accepted_releases(tmp()).has_value());
  // Unlike a link, a directory is not replaced: recording reports the failure.
  EXPECT_FALSE(record_accepted_release(tmp(), "1.2/x", {2, "aa11"}).has_value());
}

} // namespace
} // namespace quarzel
