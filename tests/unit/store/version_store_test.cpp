/*
 * Exercises, on real directories, the code that picks an installed version, prunes old or invalid
 * ones, clears partial downloads and marks a fresh extraction as valid. Tests lay out version
 * directories by content flags, call one store function, then compare what is left on disk and the
 * exact log lines. A version counts as installed when it is a real directory, not a link, holding
 * a marker named "ok" and a client its owner may run. The state the tests share is the fixture's
 * download directory, and a log capture has to exist before the call whose lines it checks.
 */
#include "store/version_store.h"

#include "common/constants.h"
#include "platform/errors.h"
#include "platform/file_lock.h"
#include "store/download_lock.h"
#include "store/version_order.h"
#include "support/log_capture.h"
#include "support/planted.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using test::LogCapture;
using test::LogLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// EXECUTABLE is a client its owner may run; STUCK_CLIENT one that never got its execute bits.
enum Content : unsigned {
  // The values are bits, so a test can combine them: MARKER | STUCK_CLIENT is 6, a marked
  // directory whose client cannot start, while INSTALLED is 3.
  EMPTY = 0,
  EXECUTABLE = 1,
  MARKER = 2,
  STUCK_CLIENT = 4,
  INSTALLED = EXECUTABLE | MARKER
};

// Replaces what the file held and needs an existing parent directory. A failed open raises
// nothing, which RemovalCarriesOnPastErrors relies on when it probes a directory it may not write
// to.
void write_file(const fs::path& path, const std::string& text = {})
{
  std::ofstream(path) << text;
}

// Keeps the download directory one level below the temporary directory, so that tests can put link
// targets next to it, where a listing of dl does not meet them.
class VersionStore : public test::TempDirTest
{
protected:
  // The base set-up comes first because dl is built from tmp().
  void SetUp() override
  {
    TempDirTest::SetUp();
    dl = tmp() / "dl";
    fs::create_directory(dl);
  }

  // A version directory (or any directory) in `parent` with the given content.
  static fs::path make_dir(const fs::path& parent, const std::string& name, unsigned content)
  {
    const fs::path dir = parent / name;
    fs::create_directories(dir);
    // Both flags create the client file and differ only in its permissions; if both were given,
    // EXECUTABLE would win. Replacing the mode outright keeps the result independent of the umask.
    if (content & (EXECUTABLE | STUCK_CLIENT)) {
      write_file(dir / QUARZEL_EXECUTABLE, "#!/bin/sh\n");
      const auto bits =
          (content & EXECUTABLE) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
      fs::permissions(dir / QUARZEL_EXECUTABLE, bits, fs::perm_options::replace);
    }
    // The marker is an empty file: its presence counts, not its content.
    if (content & MARKER) {
      write_file(dir / "ok");
    }
    return dir;
  }
  fs::path make_version(const std::string& name, unsigned content) { return make_dir(dl, name, content); }

  // A link in the download directory to a version directory kept outside it.
  fs::path make_linked_version(const std::string& name, unsigned content)
  {
    // The target gets the full content asked for, so a test can show that a link is refused for
    // being a link, and can check through the returned path that the target survived.
    const fs::path target = make_dir(tmp() / "elsewhere", name, content);
    fs::create_directory_symlink(target, dl / name);
    return target;
  }

  // Looks at the name itself without following a link, so a dangling link still counts as present.
  // A plain fs::exists would report such a link as gone.
  bool present(const std::string& name) const { return fs::exists(fs::symlink_status(dl / name)); }

  // The line expected for each deletion. It carries the full path, unlike the "because it is
  // invalid" line before it, which has just the name.
  std::string deleting_line(const std::string& name) const
  {
    return "Deleting old quarzel: " + (dl / name).string();
  }

  // The names in the order the directory listing gives them.
  std::vector<std::string> listing_order() const
  {
    // The standard leaves the order of a directory listing open, so tests that depend on it read
    // it here, before the call changes the directory, instead of assuming one.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dl)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dl;
};

TEST_F(VersionStore, VersionStringIsAWholeNameMatch)
{
  // A single number and leading zeros are accepted, and so are 30 digits, more than a 64-bit
  // integer holds: the check must not depend on converting the parts to numbers.
  for (const std::string name : {"1", "1.2.27", "01.2", "123456789012345678901234567890"}) {
    EXPECT_TRUE(is_version_string(name)) << name;
  }
  // The whole name has to match: an empty part, a prefix, a suffix, or a space or newline at
  // either end is enough to refuse it.
  for (const std::string name :
       {"1..2", "1.2.", ".1", "1.2-beta", "1.2 ", " 1.2", "", "v1.2", "1.2\n", "ok"}) {
    EXPECT_FALSE(is_version_string(name)) << name;
  }
}

TEST_F(VersionStore, EmptyDirectoryHasNoInstalledVersion)
{
  LogCapture log;
  EXPECT_EQ(find_installed_version(std::nullopt, dl), std::nullopt);
  // Matching the complete list also shows that nothing else was logged.
  EXPECT_THAT(log.lines(), ElementsAre(LogLine{"debug", "No locally stored quarzel exists."}));
}

TEST_F(VersionStore, ChoosesTheNewestInstalledVersionDirectory)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  // Parts compare as numbers: 1.10 is newer than 1.9, although plain text order would put 1.9
  // last. The directories made below are newer still, and each but 1.17 lacks something.
  make_version("1.9", INSTALLED);
  make_version("1.10", INSTALLED);
  make_version("1.11", MARKER);     // valid but without the executable
  make_version("1.12", EXECUTABLE); // being filled or abandoned
  write_file(dl / "1.13");          // a file, not a directory
  for (const std::string name : {"1..2", "1.2.", "1.2-beta", "1.2 ", "99.x"}) {
    make_version(name, INSTALLED); // not version strings
  }
  make_version("1.14", EXECUTABLE);
  fs::create_symlink("missing", dl / "1.14" / "ok"); // a marker counts only when its target exists
  make_version("1.15", MARKER | STUCK_CLIENT);       // marked, but its client cannot start
  // A directory stands where the client should be. Directories usually carry execute bits, so a
  // check of permissions alone would take it for a client.
  fs::create_directories(make_version("1.16", MARKER) / QUARZEL_EXECUTABLE);
  make_version("1.17", MARKER);
  fs::create_symlink(dl / "1.9" / QUARZEL_EXECUTABLE, dl / "1.17" / QUARZEL_EXECUTABLE);

  EXPECT_EQ(find_installed_version(std::nullopt, dl), "1.17"); // a link to a runnable client counts
  // Removes the newest valid version so that the next choice has to pass over 1.16 down to 1.11.
  // The link inside goes without its target, so 1.9 keeps the client that is asked for below.
  fs::remove_all(dl / "1.17");
  EXPECT_EQ(find_installed_version(std::nullopt, dl), "1.10");
  // An empty version string means the same as none: choose the newest.
  EXPECT_EQ(find_installed_version(std::string(), dl), "1.10");
  EXPECT_EQ(find_installed_version(std::string("1.9"), dl), "1.9");
  EXPECT_EQ(find_installed_version(std::string("1.2-beta"), dl), "1.2-beta"); // exact name, no pattern
  // A named version that is invalid or absent gives nothing, with no fallback to another. "1.10.0"
  // does not find 1.10, since the name must match exactly.
  for (const std::string name : {"1.11", "1.12", "1.13", "1.14", "1.15", "1.16", "1.10.0", "2"}) {
    EXPECT_EQ(find_installed_version(name, dl), std::nullopt) << name;
  }
}

// The choice as it was made before it went newest first: every candidate directory checked, then
// the valid ones sorted (stably, so that equal versions keep the listing order).
std::optional<std::string> newest_of_every_valid(const fs::path& dir,
                                                 const std::optional<std::string>& version)
{
  std::vector<std::string> valid;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // A requested name is compared literally and need not be a version string, which is how
    // "1.2-beta" can be found; the pattern applies only when no version was asked for.
    const bool qualifies = version && !version->empty() ? name == *version : is_version_string(name);
    // fs::is_directory follows links, so a link to a directory passes it and is left to
    // is_valid_version_dir to judge.
    if (qualifies && fs::is_directory(entry.path()) && is_valid_version_dir(name, dir)) {
      valid.push_back(name);
    }
  }
  sort_newest_first(valid, compare_version_dirs);
  return valid.empty() ? std::nullopt : std::optional(valid.front());
}

// A set, so that two directories can be compared whatever order each is listed in.
std::set<std::string> names_in(const fs::path& dir)
{
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(VersionStore, NewestFirstChoosesWhatCheckingEveryVersionChose)
{
  struct Case
  {
    const char* name;
    std::vector<std::pair<std::string, unsigned>> versions;
  };
  // The cases cover no candidates, invalid ones above a valid one, different spellings of one
  // version, and more than the five that are kept. In the last case the only valid version is also
  // the oldest.
  const Case cases[] = {
      {"nothing", {}},
      {"nothing valid", {{"1.0", EMPTY}, {"1.1", EXECUTABLE}}},
      {"newer ones invalid", {{"1.2.5", INSTALLED}, {"1.2.6", EXECUTABLE}, {"1.2.7", MARKER | STUCK_CLIENT}}},
      {"equal versions",
       {{"01.2", INSTALLED}, {"1.2", INSTALLED}, {"1.2.0", EXECUTABLE}, {"1.1.9", INSTALLED}}},
      {"more than are kept",
       {{"1.1", INSTALLED},
        {"1.2", INSTALLED},
        {"1.3", INSTALLED},
        {"1.4", INSTALLED},
        {"1.5", INSTALLED},
        {"1.6", INSTALLED},
        {"1.10", INSTALLED}}},
      {"more than are kept, the newer invalid",
       {{"1.1", INSTALLED},
        {"1.2", EXECUTABLE},
        {"1.3", MARKER},
        {"1.4", EMPTY},
        {"1.5", EXECUTABLE},
        {"1.6", EXECUTABLE},
        {"1.7", MARKER}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run in one test and share its temporary directory, so what the previous case left
    // has to go first.
    fs::remove_all(tmp() / "before");
    fs::remove_all(tmp() / "after");
    for (const auto& [version, content] : c.versions) {
      make_dir(tmp() / "before", version, content);
      make_dir(tmp() / "after", version, content);
    }
    // The case without versions has made neither directory yet; for the others this changes
    // nothing.
    fs::create_directories(tmp() / "before");
    fs::create_directories(tmp() / "after");
    write_file(tmp() / "before" / "1.99"); // a file named as a version is never a candidate
    write_file(tmp() / "after" / "1.99");
    const fs::path before = tmp() / "before";
    const fs::path after = tmp() / "after";

    // The choices are compared before any pruning, while invalid and surplus versions are still
    // there to be passed over. Both sides read the same directory, so equal versions meet the same
    // listing order.
    EXPECT_EQ(find_installed_version(std::nullopt, before), newest_of_every_valid(before, std::nullopt));
    for (const auto& [version, content] : c.versions) {
      EXPECT_EQ(find_installed_version(version, before), newest_of_every_valid(before, version)) << version;
    }

    // Pruning from its one look leaves what the two steps left, and names what a look after it finds.
    remove_invalid_versions(before);
    // Invalid versions have to go before the surplus is counted. In the last case, counting all
    // seven first would keep 1.7 to 1.3 and delete 1.1, the only valid one; with the invalid ones
    // gone, 1.1 is alone and stays.
    remove_old_versions(before);
    const auto newest = prune_versions(after).newest;
    EXPECT_EQ(names_in(after), names_in(before));
    EXPECT_EQ(newest, newest_of_every_valid(after, std::nullopt));
  }
}

TEST_F(VersionStore, ValidityMarkerIsARegularFile)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links and FIFOs";
#else
  make_version("1.0", INSTALLED);
  make_version("1.1", EXECUTABLE);
  // Version 1.1 has a directory as its marker, and 1.2 gets a link to that directory: following
  // the link must not make it acceptable.
  fs::create_directory(dl / "1.1" / "ok");
  make_version("1.2", EXECUTABLE);
  fs::create_symlink(dl / "1.1" / "ok", dl / "1.2" / "ok");
  make_version("1.3", EXECUTABLE);
  // The link leads nowhere, so following it finds nothing, and the reason is a missing marker
  // rather than one of the wrong kind.
  fs::create_symlink(dl / "nowhere", dl / "1.3" / "ok");
  make_version("1.4", EXECUTABLE);
  // Opening a FIFO for reading can block until a writer comes, so its kind has to be found without
  // opening it.
  ASSERT_EQ(mkfifo((dl / "1.4" / "ok").c_str(), 0600), 0);
  make_version("1.5", EXECUTABLE);
  fs::create_symlink(dl / "1.0" / "ok", dl / "1.5" / "ok");

  const std::string not_regular = "validity marker not a regular file";
  EXPECT_EQ(invalidity_reason("1.1", dl), not_regular);
  EXPECT_EQ(invalidity_reason("1.2", dl), not_regular);
  EXPECT_EQ(invalidity_reason("1.3", dl), "no validity marker");
  EXPECT_EQ(invalidity_reason("1.4", dl), not_regular);
  EXPECT_EQ(invalidity_reason("1.5", dl), std::nullopt); // a link to a regular file
  // No directory 1.6 exists: that is invalid, not an error.
  EXPECT_FALSE(is_valid_version_dir("1.6", dl));
  EXPECT_EQ(find_installed_version(std::nullopt, dl), "1.5");
#endif
}

TEST_F(VersionStore, EqualVersionsKeepTheListingOrder)
{
  make_version("01.2", INSTALLED);
  make_version("1.2", INSTALLED);
  make_version("1.1.99", INSTALLED);
  // Taken once all three directories exist, because adding an entry may change the order.
  const auto order = listing_order();
  const std::string first =
      *std::find_if(order.begin(), order.end(), [](const auto& n) { return n != "1.1.99"; });
  // 01.2 and 1.2 are equal as versions, so the one listed first wins. Which one that is depends on
  // the file system, hence the computed expectation.
  EXPECT_EQ(find_installed_version(std::nullopt, dl), first);

  fs::remove_all(dl / "1.2");
  // With 1.2 gone, asking for it must not return its equal 01.2: a request matches the name, not
  // the version's value.
  EXPECT_EQ(find_installed_version(std::string("1.2"), dl), std::nullopt);
  EXPECT_EQ(find_installed_version(std::string("01.2"), dl), "01.2");
}

TEST_F(VersionStore, ALinkToAVersionDirectoryIsInvalid)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  make_version("1.2.3", INSTALLED);
  // The target is complete and newer than 1.2.3, so being a link is the only thing that can rule
  // it out.
  make_linked_version("1.2.4", INSTALLED);
  EXPECT_EQ(invalidity_reason("1.2.4", dl), "a symbolic link");
  EXPECT_EQ(find_installed_version(std::nullopt, dl), "1.2.3");
  EXPECT_EQ(find_installed_version(std::string("1.2.4"), dl), std::nullopt);
}

TEST_F(VersionStore, UnlistableDownloadDirectoryFails)
{
  write_file(tmp() / "file");
  // A missing directory and a plain file both fail to list. That must surface as an Error, since
  // treating it as an empty store would hide the problem.
  for (const fs::path& dir : {tmp() / "missing", tmp() / "file"}) {
    SCOPED_TRACE(dir.string());
    EXPECT_THROW(find_installed_version(std::nullopt, dir), Error);
    EXPECT_THROW(remove_invalid_versions(dir), Error);
    EXPECT_THROW(remove_old_versions(dir), Error);
  }
}

TEST_F(VersionStore, PrunesInvalidVersionDirectories)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  make_version("1.2.3", EXECUTABLE);
  make_version("1.2.4", EMPTY);
  make_version("1.2.5", MARKER); // marked, without a client
  make_version("1.2.6", INSTALLED);
  make_version("1.2-beta", EMPTY);
  write_file(dl / "1.2.7");
  const fs::path linked_target = make_linked_version("1.2.8", EXECUTABLE);
  make_version("1.2.9", MARKER | STUCK_CLIENT); // marked, with a client that cannot start
  // The link 1.2.8 counts as invalid here; 1.2-beta is no version string and 1.2.7 is a file, so
  // neither is considered.
  const std::vector<std::string> invalid = {"1.2.3", "1.2.4", "1.2.5", "1.2.8", "1.2.9"};

  // Each invalid directory, in listing order, gets its two lines.
  std::vector<std::string> expected;
  // Built before the pruning, which removes the entries this listing needs to see.
  for (const auto& name : listing_order()) {
    if (std::find(invalid.begin(), invalid.end(), name) != invalid.end()) {
      expected.push_back("Deleting " + name + ", because it is invalid");
      expected.push_back(deleting_line(name));
    }
  }

  LogCapture log;
  remove_invalid_versions(dl);

  for (const std::string name : {"1.2.3", "1.2.4", "1.2.5", "1.2.9"}) {
    EXPECT_FALSE(present(name)) << name;
  }
  // 1.2.8 gets the same two log lines as the others, yet the link itself stays in place.
  for (const std::string name : {"1.2.6", "1.2-beta", "1.2.7", "1.2.8"}) {
    EXPECT_TRUE(present(name)) << name;
  }
  EXPECT_TRUE(fs::exists(linked_target / QUARZEL_EXECUTABLE)); // a link is never followed
  EXPECT_EQ(log.messages(), expected);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.level, "debug");
  }
}

TEST_F(VersionStore, NothingInvalidLogsNothing)
{
  make_version("1.2.5", INSTALLED);
  LogCapture log;
  remove_invalid_versions(dl);
  remove_invalid_versions(tmp()); // holds "dl", which is no version string
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_TRUE(present("1.2.5"));
}

TEST_F(VersionStore, PruningInvalidDirectoriesWaitsForNoDownload)
{
  make_version("1.2.3", EXECUTABLE);

  // flock locks of two separate opens conflict even within one process.
  DownloadLock other(dl);
  // The test now stands in for a running download; without this lock the next call would simply
  // prune.
  ASSERT_TRUE(other.try_acquire().value());
  {
    LogCapture log;
    // While the lock is held elsewhere, pruning returns at once, leaves even an invalid directory
    // alone, and says so in a single debug line. What it passes over could be a version still
    // being filled.
    remove_invalid_versions(dl);
    EXPECT_TRUE(present("1.2.3"));
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines()[0].level, "debug");
    EXPECT_THAT(log.lines()[0].message, ::testing::HasSubstr("download lock"));
  }
  other.release();

  // The same call prunes once the lock is free, which shows that the lock alone held it back.
  remove_invalid_versions(dl);
  EXPECT_FALSE(present("1.2.3"));
  // The lock is given back once the pruning is done.
  EXPECT_TRUE(other.try_acquire().value());
}

// Something that is no lock file where the lock lives stays until someone removes it: pruning ends
// the run saying so.
TEST_F(VersionStore, PruningStopsAtWhatBlocksTheLockFile)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  make_version("1.2.3", EXECUTABLE);
  const fs::path lock_path = dl / "downloadlck";
  test::plant(test::Planted::link_to_file, lock_path, tmp() / "elsewhere");
  // Caught by hand rather than with EXPECT_THROW, because the message has to be compared in full:
  // it tells the user which path to remove.
  try {
    remove_invalid_versions(dl);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(),
              "Cannot open lock file " + lock_path.string() + ": it is " +
                  test::name_of(test::Planted::link_to_file) + ", not a regular file; remove it");
  }
  // The lock is dealt with before any deletion, so a failure there leaves the invalid version in
  // place.
  EXPECT_TRUE(present("1.2.3"));
  EXPECT_TRUE(test::elsewhere_untouched(test::Planted::link_to_file, tmp() / "elsewhere"));
}

// A partial download is kept only while a later download may continue it, and one at most: the
// newest of those.
TEST_F(VersionStore, PrunesThePartialDownloadsNothingWillContinue)
{
  // Two installed versions, so that the rule is seen to use the newest: 1.2.7 is newer than 1.2.5
  // but goes because it is older than 1.2.10.
  make_version("1.2.5", INSTALLED);
  make_version("1.2.10", INSTALLED);
  make_version("1.2.12", EXECUTABLE); // not valid: installed again when wanted
  struct Case
  {
    std::string version;
    bool package_file;
    bool record;
    int days_old;
    std::optional<std::string> reason; // why it goes; nothing when it stays
  };
  // Only 1.2.20, 1.2.12 and 1.2.21 can be continued: each has both files, is under the age limit
  // and is newer than 1.2.10. The newest of them stays, although it is six days old. 1.2.22,
  // 1.2.23 and 1.2.24 are newer but fail a condition themselves, so they must not displace 1.2.21.
  const std::vector<Case> cases{
      {"1.2.20", true, true, 0, "the partial download of 1.2.21 is newer"},
      {"1.2.12", true, true, 0, "the partial download of 1.2.21 is newer"},
      {"1.2.21", true, true, 6, std::nullopt},
      {"1.2.22", true, false, 0, "a download that did not finish left it"},
      {"1.2.23", false, true, 0, "a download that did not finish left it"},
      {"1.2.24", true, true, 8, "it is older than 7 days"},
      {"1.2.10", true, true, 0, "version 1.2.10 is installed"},
      {"1.2.7", true, true, 0, "version 1.2.7 is older than the installed 1.2.10"},
      {"beta", true, true, 0, "it is no version's"},
  };
  const auto file_of = [&](const std::string& version) { return dl / (version + ".zip.downloading"); };
  const auto record_of = [&](const std::string& version) {
    return dl / (version + ".zip.downloading.resume");
  };
  for (const auto& c : cases) {
    if (c.package_file) {
      write_file(file_of(c.version), "PK");
      // The age is set on the package file alone; the record keeps its fresh time. So 1.2.24 goes
      // for the eight days of its package file.
      fs::last_write_time(file_of(c.version),
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * c.days_old));
    }
    if (c.record) {
      write_file(record_of(c.version), "{}");
    }
  }
  // Not a download's: what the user keeps here.
  write_file(dl / "notes.zip", "kept");

  LogCapture log;
  remove_invalid_versions(dl);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The package file and its record stay or go together, and one that was never written must not
    // appear.
    EXPECT_EQ(fs::exists(file_of(c.version)), c.package_file && !c.reason);
    EXPECT_EQ(fs::exists(record_of(c.version)), c.record && !c.reason);
    // The log line is checked under the package file's name, so 1.2.23, which has only a record,
    // is left out.
    if (c.reason && c.package_file) {
      EXPECT_THAT(log.messages(),
                  ::testing::Contains("Deleting " + c.version + ".zip.downloading, because " + *c.reason));
    }
  }
  EXPECT_TRUE(present("notes.zip"));
  EXPECT_FALSE(present("1.2.12")); // invalid, as before
}

// A download that holds the lock keeps the partial download of the version it fetches, whatever
// the rule says of it, and no other: not even a newer one.
TEST_F(VersionStore, TheVersionBeingDownloadedKeepsItsPartialDownloadAlone)
{
  // By the general rule 1.2.7 would go as older than this installed version, and 1.2.12 would stay
  // as the newest that can be continued. Naming 1.2.7 as the download reverses both.
  make_version("1.2.10", INSTALLED);
  for (const std::string version : {"1.2.7", "1.2.8", "1.2.11", "1.2.12"}) {
    write_file(dl / (version + ".zip.downloading"), "PK");
    write_file(dl / (version + ".zip.downloading.resume"), "{}");
  }
  LogCapture log;
  delete_unwanted_partial_downloads(dl, "1.2.7");
  EXPECT_TRUE(present("1.2.7.zip.downloading"));
  EXPECT_TRUE(present("1.2.7.zip.downloading.resume"));
  for (const std::string version : {"1.2.8", "1.2.11", "1.2.12"}) {
    SCOPED_TRACE(version);
    EXPECT_FALSE(present(version + ".zip.downloading"));
    EXPECT_FALSE(present(version + ".zip.downloading.resume"));
  }
  EXPECT_THAT(log.messages(),
              ::testing::Contains(
                  "Deleting 1.2.12.zip.downloading, because version 1.2.7 is being downloaded instead"));
}

// Whatever stands at a partial download's name without being a regular file would fail every
// download of its version: it goes, a link as a link, that of the version being downloaded too.
TEST_F(VersionStore, PruningRemovesWhatStandsInAPartialDownloadsPlace)
{
#ifdef _WIN32
  // Symbolic links, which Wine makes but std::filesystem does not see, and FIFOs are POSIX only.
  const std::vector<test::Planted> kinds = {test::Planted::directory};
#else
  const std::vector<test::Planted> kinds = test::k_every_planted;
#endif
  // Both ways in are tried: the pruning on its own, and the clearing done for a download of 1.2.7
  // itself.
  for (const bool downloading : {false, true}) {
    for (const test::Planted kind : kinds) {
      for (const std::string suffix : {".zip.downloading", ".zip.downloading.resume"}) {
        SCOPED_TRACE(test::name_of(kind) + " at " + suffix + (downloading ? ", by the download" : ""));
        const fs::path path = dl / ("1.2.7" + suffix);
        const fs::path elsewhere = tmp() / "elsewhere";
        test::plant(kind, path, elsewhere);
        // Content inside makes a plain remove fail, so the directory has to be deleted
        // recursively.
        if (kind == test::Planted::directory) {
          write_file(path / "inside");
        }
        LogCapture log;
        if (downloading) {
          delete_unwanted_partial_downloads(dl, "1.2.7");
        } else {
          remove_invalid_versions(dl);
        }
        // Checked without following links, since a dangling link left behind would otherwise look
        // deleted.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere));
        EXPECT_THAT(log.messages(),
                    ElementsAre("Deleting 1.2.7" + suffix + ", because it is " + test::name_of(kind) +
                                ", not a partial download"));
        // Clears the planted target for the next round; where the kind made none, removing a
        // missing path does nothing. The path in dl is already gone by now.
        fs::remove(elsewhere);
      }
    }
  }
}

TEST_F(VersionStore, KeepsTheNewestFive)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  // Valid or not, with or without the executable, links included: all count.
  make_version("1.2", INSTALLED);
  // With 1.2 these make five that count: 1.10, 1.9, 01.11 and the link 1.8. The name 1.2-beta and
  // the file 1.0 do not count, so the limit is reached but not passed and nothing is deleted.
  make_version("1.10", EXECUTABLE);
  make_version("1.9", MARKER);
  make_version("01.11", EMPTY);
  make_linked_version("1.8", INSTALLED);
  make_version("1.2-beta", EMPTY);
  write_file(dl / "1.0");

  {
    LogCapture log;
    remove_old_versions(dl);
    EXPECT_THAT(
        log.lines(),
        ElementsAre(LogLine{"debug", "No deletion happened. The number of quarzel is still less than 5"}));
  }
  // The sixth version pushes one out. From newest to oldest they are 01.11, 1.10, 1.9, 1.8, 1.7.1
  // and 1.2, so 1.2 goes: age is judged by version, not by when a directory was made.
  make_version("1.7.1", INSTALLED);
  {
    LogCapture log;
    remove_old_versions(dl);
    EXPECT_THAT(log.lines(), ElementsAre(LogLine{"debug", deleting_line("1.2")}));
  }
  EXPECT_FALSE(present("1.2"));
  for (const std::string name : {"1.10", "1.9", "01.11", "1.8", "1.7.1", "1.2-beta", "1.0"}) {
    EXPECT_TRUE(present(name)) << name;
  }
}

TEST_F(VersionStore, RemovesSurplusFromTheNewestOfThemToTheOldest)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  // Created out of order, so that the order of deletion can only come from comparing versions.
  for (const std::string name : {"3", "1", "4", "2", "5"}) {
    make_version(name, INSTALLED);
  }
  make_linked_version("2.5", INSTALLED);
  LogCapture log;
  // With two to keep, 5 and 4 stay and the other four are surplus. The link 2.5 takes its place
  // between 3 and 2 in the log although it is not removed.
  remove_old_versions(dl, 2);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                deleting_line("3"), deleting_line("2.5"), deleting_line("2"), deleting_line("1")}));
  EXPECT_TRUE(present("5"));
  EXPECT_TRUE(present("4"));
  EXPECT_FALSE(present("3"));
  EXPECT_TRUE(present("2.5")); // the link stays, and so does its target
  EXPECT_TRUE(fs::exists(dl / "2.5" / "ok"));
  EXPECT_FALSE(present("2"));
  EXPECT_FALSE(present("1"));
}

TEST_F(VersionStore, EmptyDirectoryDeletesNothing)
{
  LogCapture log;
  remove_old_versions(dl);
  EXPECT_THAT(log.messages(),
              ElementsAre("No deletion happened. The number of quarzel is still less than 5"));
}

TEST_F(VersionStore, RemovalNeverFollowsLinks)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  const fs::path outside = make_dir(tmp(), "outside", INSTALLED);
  const fs::path version = make_version("1.2.3", INSTALLED);
  // The directory link sits one level down, so the recursive part of the removal meets it too, not
  // just the top level.
  fs::create_directories(version / "lib" / "deep");
  write_file(version / "lib" / "deep" / "file");
  fs::create_directory_symlink(outside, version / "lib" / "linked_dir");
  fs::create_symlink(outside / "ok", version / "linked_file");

  remove_version("1.2.3", dl);
  EXPECT_FALSE(present("1.2.3"));
  // The links went with the version, while what they led to outside is intact.
  EXPECT_TRUE(fs::exists(outside / "ok"));
  EXPECT_TRUE(fs::exists(outside / QUARZEL_EXECUTABLE));

  // Nothing there, or a file: nothing happens and nothing fails.
  write_file(dl / "1.2.4", "keep");
  EXPECT_NO_THROW(remove_version("1.2.4", dl));
  EXPECT_NO_THROW(remove_version("1.2.5", dl));
  EXPECT_TRUE(present("1.2.4"));
}

TEST_F(VersionStore, RemovalCarriesOnPastErrors)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: directory permission bits";
#endif
  const fs::path version = make_version("1.2.3", INSTALLED);
  const fs::path locked = version / "a_locked";
  fs::create_directory(locked);
  write_file(locked / "stuck");
  fs::create_directory(version / "z_free");
  write_file(version / "z_free" / "gone");
  // Without write permission the directory can still be listed and entered, but nothing in it can
  // be deleted, so removing "stuck" has to fail.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  write_file(locked / "probe");
  // The probe can only have been created if permissions are not enforced, as for root. Then
  // "stuck" could be deleted as well, and the test would prove nothing.
  if (fs::exists(locked / "probe")) {
    GTEST_SKIP() << "running with privileges that ignore directory permissions";
  }

  // What cannot be deleted is left, and the rest still goes: the sibling directory, the marker and
  // the client. The failure does not reach the caller.
  EXPECT_NO_THROW(remove_version("1.2.3", dl));
  EXPECT_TRUE(fs::exists(locked / "stuck"));
  EXPECT_FALSE(fs::exists(version / "z_free"));
  EXPECT_FALSE(fs::exists(version / "ok"));
  EXPECT_FALSE(fs::exists(version / QUARZEL_EXECUTABLE));
}

struct FinalizeCase
{
  fs::perms before;
  fs::perms after;
};

TEST_F(VersionStore, FinalizationMarksValidAndMakesTheExecutableRunnable)
{
  using P = fs::perms;
  // Owner read and execute are added and all other bits kept. So 0644 becomes 0744, 0700 is
  // unchanged, and 0000 becomes 0500 with no write bit added; in the last case set-uid and the
  // group's execute bit survive.
  const std::vector<FinalizeCase> cases = {
      {P::owner_read | P::owner_write | P::group_read | P::others_read,
       P::owner_all | P::group_read | P::others_read},
      {P::owner_all, P::owner_all},
      {P::none, P::owner_read | P::owner_exec},
      {P::set_uid | P::owner_write | P::group_exec, P::set_uid | P::owner_all | P::group_exec},
  };
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "1.2." + std::to_string(index++);
    SCOPED_TRACE(name);
    const fs::path dir = make_version(name, EXECUTABLE);
    // Overrides the mode make_version gave the client, so that each case starts from its own bits.
    fs::permissions(dir / QUARZEL_EXECUTABLE, c.before, fs::perm_options::replace);
    ASSERT_TRUE(mark_extracted_version_valid(name, dl));
    EXPECT_TRUE(fs::is_regular_file(dir / "ok"));
    EXPECT_EQ(fs::file_size(dir / "ok"), 0U);
#ifndef _WIN32 // Windows files have no execute bits: only the read-only flag
    EXPECT_EQ(fs::status(dir / QUARZEL_EXECUTABLE).permissions(), c.after);
#endif
  }
  // The loop numbered its four cases 1.2.0 to 1.2.3, so the last is the newest, and finalizing
  // alone was enough for it to be found as installed.
  EXPECT_EQ(find_installed_version(std::nullopt, dl), "1.2.3");
}

TEST_F(VersionStore, FinalizationWithoutExecutableFailsBeforeTheMarker)
{
  make_version("1.2.3", EMPTY);
  // With no client there is nothing to make runnable. The marker must not be left behind, because
  // it would vouch for an incomplete version.
  EXPECT_FALSE(mark_extracted_version_valid("1.2.3", dl));
  EXPECT_FALSE(fs::exists(dl / "1.2.3" / "ok"));

  // Here even the directory is missing: the answer is again false, and the directory is not
  // created on the way.
  EXPECT_FALSE(mark_extracted_version_valid("1.2.4", dl));
  EXPECT_FALSE(present("1.2.4"));
}

TEST_F(VersionStore, AnInstallKeepsOnlyAValidDirectory)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  make_version("1.2.1", INSTALLED);
  const fs::path valid_target = make_linked_version("1.2.2", INSTALLED); // a link, whatever it leads to
  make_version("1.2.3", EXECUTABLE);                                     // cut off before the marker
  make_version("1.2.4", MARKER | STUCK_CLIENT); // cut off between marker and permissions
  write_file(dl / "1.2.5");
  const fs::path linked_target = make_linked_version("1.2.6", EXECUTABLE);

  // True means that the version is complete and was left as it is.
  EXPECT_TRUE(keep_valid_version_directory("1.2.1", dl));
  EXPECT_TRUE(fs::exists(dl / "1.2.1" / "ok"));
  for (const std::string name : {"1.2.2", "1.2.3", "1.2.4", "1.2.5", "1.2.6", "1.2.7"}) {
    SCOPED_TRACE(name);
    // False means that the name is now free for an install. Whatever stood there is removed,
    // whether directory, file or link, and 1.2.7, where nothing stood, gives the same answer.
    EXPECT_FALSE(keep_valid_version_directory(name, dl));
    EXPECT_FALSE(present(name));
  }
  for (const fs::path& target : {valid_target, linked_target}) {
    EXPECT_TRUE(fs::exists(target / QUARZEL_EXECUTABLE)); // the link goes, not its target
  }
}

TEST_F(VersionStore, TouchCreatesOrKeepsContentAndSetsTimes)
{
  const fs::path fresh = tmp() / "fresh";
  touch(fresh);
  EXPECT_TRUE(fs::is_regular_file(fresh));
  EXPECT_EQ(fs::file_size(fresh), 0U);

  const fs::path existing = tmp() / "existing";
  write_file(existing, "content");
  // Whole seconds: Windows keeps file times in steps of 100 ns.
  const auto when =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(48));
  touch(existing, when);
  // The seven bytes of "content" are still there, so touching a file does not truncate it.
  EXPECT_EQ(fs::file_size(existing), 7U);
  EXPECT_EQ(fs::last_write_time(existing), when);

  // The five seconds allow for file times coarser than the clock. The file was last set 48 hours
  // back, so passing still proves that its time moved to the present.
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  touch(existing);
  EXPECT_GE(fs::last_write_time(existing), before);

  // The parent directory is not created; its absence is reported as an Error.
  EXPECT_THROW(touch(tmp() / "missing" / "ok"), Error);
}

// The marker is made where it belongs or not at all: never through a link (nor where a dangling
// one leads), and a link's target keeps its times.
TEST_F(VersionStore, TouchNeverGoesThroughWhatIsNotARegularFile)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see, and FIFOs";
#endif
  const fs::path marker = tmp() / "ok";
  const fs::path elsewhere = tmp() / "elsewhere";
  for (const test::Planted kind : test::k_every_planted) {
    SCOPED_TRACE(test::name_of(kind));
    test::plant(kind, marker, elsewhere);
    const auto when =
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(48));
    // The target gets an old time after planting, so that a touch going through the link would
    // show as a changed time below.
    if (kind == test::Planted::link_to_file) {
      fs::last_write_time(elsewhere, when);
    }
    try {
      touch(marker);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(),
                "Cannot create " + marker.string() + ": it is " + test::name_of(kind) +
                    ", not a regular file");
    }
    EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere));
    if (kind == test::Planted::link_to_file) {
      EXPECT_EQ(fs::last_write_time(elsewhere), when);
    }
    // The refusal leaves the planted thing where it is, so the test has to clear both names before
    // the next kind is planted.
    fs::remove(marker);
    fs::remove(elsewhere);
  }
}

} // namespace
} // namespace quarzel
