/*
 * Checks the helpers that append to, overwrite, classify and remove file system entries, above all
 * when something other than a regular file stands at the path. test::plant puts such an entry at
 * target(), with elsewhere() as the place a link can lead to. After a refused write the tests look
 * at both ends: the entry must still be what it was, and elsewhere() must be untouched. AppendTo
 * tells AppendFile::open which kinds of entry it may accept.
 */
#include "platform/files.h"

#include "platform/safe_files.h"
#include "support/files.h"
#include "support/planted.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace quarzel {
namespace {

namespace fs = std::filesystem;
using platform::AppendFile;
using platform::AppendTo;
using test::Planted;

// target() is the path handed to the helpers, elsewhere() what a link there may name. Both only
// compute a path and create nothing.
class FilesTest : public test::TempDirTest
{
protected:
  fs::path target() const { return tmp() / "file"; }
  fs::path elsewhere() const { return tmp() / "elsewhere"; }
};

// What stands where the store writes one of its files is never written through, waited on or
// replaced; the failure says what it is.
TEST_F(FilesTest, StoreFilesAreNeverWrittenThroughAnythingButARegularFile)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see, and FIFOs";
#endif
  for (const Planted kind : test::k_every_planted) {
    for (const AppendTo accepted : {AppendTo::regular_file, AppendTo::new_file}) {
      SCOPED_TRACE(test::name_of(kind) + (accepted == AppendTo::new_file ? ", new file" : ", regular file"));
      test::plant(kind, target(), elsewhere());
      const auto file = AppendFile::open(target(), accepted);
      ASSERT_FALSE(file);
      EXPECT_EQ(platform::open_failure_text(target(), file.error()),
                "it is " + test::name_of(kind) + ", not a regular file");
      EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere()));
      // Shows that the entry itself survived: had a regular file taken its place, this would
      // return no value.
      EXPECT_EQ(platform::non_regular_entry(target()), test::name_of(kind));
      // fs::remove deletes a link and not what it names, and a missing path is no error for it, so
      // these two calls clean up after every kind and leave both names free for the next plant.
      fs::remove(target());
      fs::remove(elsewhere());
    }
    SCOPED_TRACE(test::name_of(kind) + ", replaced in place");
    test::plant(kind, target(), elsewhere());
    EXPECT_FALSE(platform::write_regular_file(target(), "new"));
    EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere()));
    EXPECT_EQ(platform::non_regular_entry(target()), test::name_of(kind));
    fs::remove(target());
    fs::remove(elsewhere());
  }
}

TEST_F(FilesTest, EachWayOfAppendingTakesWhatItAccepts)
{
  {
    // The inner scope ends this AppendFile before the same path is opened again below.
    auto created = AppendFile::open(target(), AppendTo::new_file);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(created->write("one\n"));
  }
  EXPECT_FALSE(AppendFile::open(target(), AppendTo::new_file)); // it is there now
  for (const AppendTo accepted : {AppendTo::regular_file, AppendTo::regular_or_null_device}) {
    auto existing = AppendFile::open(target(), accepted);
    ASSERT_TRUE(existing) << existing.error().message();
    EXPECT_TRUE(existing->write("more\n"));
  }
  // One line from the creating open and one from each of the two later ways: opening an existing
  // file keeps its content and adds at the end.
  EXPECT_EQ(test::read_bytes(target()), "one\nmore\nmore\n");
  // No value stands for a regular file as well as for a path with nothing there, so it does not
  // prove that the file exists.
  EXPECT_EQ(platform::non_regular_entry(target()), std::nullopt);
  EXPECT_EQ(platform::non_regular_entry(tmp() / "missing"), std::nullopt);
}

// A log file of the user's choosing elsewhere may be a link, or the null device; a FIFO or another
// device there is refused at once, never waited on or written to.
TEST_F(FilesTest, RegularOrNullDeviceFollowsALinkAndTakesOnlyTheNullDevice)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see, and FIFOs";
#endif
  test::plant(Planted::link_to_file, target(), elsewhere());
  {
    auto linked = AppendFile::open(target(), AppendTo::regular_or_null_device);
    ASSERT_TRUE(linked) << linked.error().message();
    EXPECT_TRUE(linked->write(" and appended"));
  }
  // The planted file starts out holding "kept", so the text written through the link must follow
  // it.
  EXPECT_EQ(test::read_bytes(elsewhere()), "kept and appended");
  EXPECT_TRUE(AppendFile::open("/dev/null", AppendTo::regular_or_null_device));
  // The same path that was just accepted is refused under the stricter choice, and the failure
  // text names it as a device.
  const auto device = AppendFile::open("/dev/null", AppendTo::regular_file);
  ASSERT_FALSE(device);
  EXPECT_EQ(platform::open_failure_text("/dev/null", device.error()), "it is a device, not a regular file");

  fs::remove(target());
  test::plant(Planted::fifo, target(), elsewhere());
  const fs::path link_to_device = tmp() / "full";
  fs::create_symlink("/dev/full", link_to_device);
  // Covers a FIFO at the path itself, a device reached through a link and a device named directly.
  // A plain open for writing blocks on a FIFO without a reader, so code that waited would hang
  // here.
  for (const fs::path& refused : {target(), link_to_device, fs::path("/dev/zero")}) {
    SCOPED_TRACE(refused.string());
    EXPECT_FALSE(AppendFile::open(refused, AppendTo::regular_or_null_device));
  }
}

// A directory goes with everything in it; a link goes itself, and what it leads to stays.
TEST_F(FilesTest, RemovingAnEntryNeverFollowsALink)
{
  // Stands beside the tree and not inside it, so removing the tree can only reach it by following
  // the link planted below.
  const fs::path outside = tmp() / "outside";
  fs::create_directories(outside);
  test::write_bytes(outside / "kept", "kept");
  const fs::path tree = tmp() / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  test::write_bytes(tree / "file", "x");
  test::write_bytes(tree / "sub" / "deeper" / "file", "x");
  fs::permissions(tree / "file", fs::perms::owner_read); // read-only goes too
#ifndef _WIN32
  fs::create_directory_symlink(outside, tree / "sub" / "to outside");
#endif
  EXPECT_TRUE(platform::remove_entry(tree));
  // symlink_status looks at the entry itself. Plain fs::exists follows links and would call a
  // dangling link left behind gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(platform::remove_entry(tree)); // nothing there is no failure

#ifndef _WIN32
  // Here the link to a directory is the entry to remove, not something met inside a tree.
  fs::create_directory_symlink(outside, target());
  EXPECT_TRUE(platform::remove_entry(target()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
  for (const Planted kind : test::k_every_planted) {
    SCOPED_TRACE(test::name_of(kind));
    test::plant(kind, target(), elsewhere());
    EXPECT_TRUE(platform::remove_entry(target()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
    EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere()));
    fs::remove(elsewhere());
  }
#endif
  // On POSIX this one check at the end covers both links to the directory, the one inside the tree
  // and the one at target().
  EXPECT_EQ(test::read_bytes(outside / "kept"), "kept");
}

} // namespace
} // namespace quarzel
