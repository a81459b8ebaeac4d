/*
 * Runs installs from system locations in a temporary directory: signed zip packages are put into
 * made-up locations, and an install chooses one, verifies it and extracts it under the download
 * lock into a directory named after its version. The fixture builds the packages, runs the search
 * with one accepted public key and looks at what was installed, while the captured log shows which
 * locations were visited. Three outcomes are told apart: a version, nothing when no package is
 * found or the chosen one is refused, and a thrown Error when the signature file is missing or the
 * extracted version cannot be marked valid.
 */
#include "authenticity/system_install.h"

#include "authenticity/system_package.h"
#include "common/constants.h"
#include "launcher/settings.h"
#include "platform/errors.h"
#include "platform/system_info.h"
#include "store/download_lock.h"
#include "store/package_names.h"
#include "store/version_store.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {
namespace {

// The installed version, or nothing whatever the failure: what these tests compare.
std::optional<std::string> version_of(const Expected<std::string, InstallFailure>& installed)
{
  return installed ? std::optional(*installed) : std::nullopt;
}

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Locations = std::vector<fs::path>;

// GoogleTest makes a new fixture object for each test, so keys and directories do not carry over
// from one test to the next.
class SystemInstall : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    // Has to come first, as the download directory lies under tmp().
    TempDirTest::SetUp();
    fs::create_directories(downloads());
    // Only the shared key is accepted; a package signed with any other key must be refused.
    m_keys.emplace(PublicKeys{PublicKey::from_pkcs1_pem(test::shared_key_pair().public_pem_text())});
  }

  // Downloads and locations lie side by side under tmp(). A path that climbs two levels out of a
  // version directory therefore ends in tmp() itself, where a test can look for it.
  fs::path downloads() const { return tmp() / "downloads"; }
  fs::path location(const std::string& name) const { return tmp() / name; }

  // A signed package of `version` in `dir`, holding the client executable and a library.
  fs::path package(const fs::path& dir,
                   const std::string& version,
                   const test::TestKeyPair& key = test::shared_key_pair()) const
  {
    // Named after the version alone, so packaging a version again reuses the directory and
    // overwrites the same files. The version is written into the client, which lets
    // installed_content tell whose client was extracted.
    const fs::path content = tmp() / ("content-" + version);
    fs::create_directories(content / "lib");
    test::write_bytes(content / QUARZEL_EXECUTABLE, "#!/bin/sh\necho " + version + "\n");
    test::write_bytes(content / "lib" / "libclient.so", "library " + version);
    return test::make_package(content, version, key, dir, THIS_PLATFORM());
  }

  // The kind of failure is dropped here, so tests that care about it read the log. An Error thrown
  // by the install passes through.
  std::optional<std::string> install(const std::optional<std::string>& version, const Locations& locations)
  {
    return version_of(install_from_system_locations(version, downloads(), locations, *m_keys));
  }

  bool installed(const std::string& version) const
  {
    // Looks at the marker and the execute bit directly instead of asking is_valid_version_dir, so
    // the result does not rest on the store's own rule. Ownership is not looked at.
    const fs::path dir = downloads() / version;
    return fs::exists(dir / "ok") &&
           (fs::status(dir / QUARZEL_EXECUTABLE).permissions() & fs::perms::owner_exec) != fs::perms::none;
  }

  std::string installed_content(const std::string& version) const
  {
    return test::read_bytes(downloads() / version / QUARZEL_EXECUTABLE);
  }

  // The exact message logged for a location. Its presence or absence is how the tests tell whether
  // the search got there, so a new wording has to be made here too.
  std::string checking(const fs::path& dir) const
  {
    return "checking " + dir.string() + " for the quarzel zip file.";
  }

  // Filled in SetUp, which must have run before install() reads it.
  std::optional<PublicKeys> m_keys;
};

TEST_F(SystemInstall, NoLocationsGivesNoneAndOneDebugLine)
{
  test::LogCapture log;
  EXPECT_EQ(install(std::nullopt, {}), std::nullopt);
  // The whole log is compared, so one further message would fail the test.
  EXPECT_EQ(log.lines(),
            (std::vector<test::LogLine>{
                {"debug", "no system directory is found on the current operating system."}}));
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(SystemInstall, PassesOverLocationsWithoutPackages)
{
  // Never created, so listing it fails, as does listing the plain file below. Neither failure may
  // end the search.
  const fs::path missing = location("missing");
  const fs::path not_a_directory = location("file");
  test::write_bytes(not_a_directory, "");
  const fs::path upper_case = location("upper");
  fs::create_directories(upper_case);
  // Made elsewhere and moved in under the new name: where names differ in case only, a rename
  // may keep the old one (Windows file systems ignore case).
  const fs::path zip = package(location("staging"), "1.2.5");
  const std::string stem = zip.stem().string();
  // Only the case of the extension differs from a proper name. If it counted as a package, this
  // location would win and 1.2.5 would be installed instead of 1.2.3, because it comes before the
  // good one.
  fs::rename(zip, upper_case / (stem + ".ZIP"));
  fs::rename(zip.string() + ".signature", upper_case / (stem + ".zip.signature"));
  const fs::path good = location("good");
  package(good, "1.2.3");

  test::LogCapture log;
  EXPECT_EQ(install(std::nullopt, {missing, not_a_directory, upper_case, good}), "1.2.3");
  EXPECT_TRUE(installed("1.2.3"));
  const auto messages = log.messages();
  EXPECT_THAT(messages, Contains(checking(missing)));
  // The match ends at the line break; the details after it are left open.
  EXPECT_THAT(messages, Contains(StartsWith("Failed to list the files in " + missing.string() + "\n")));
  EXPECT_THAT(messages,
              Contains(StartsWith("Failed to list the files in " + not_a_directory.string() + "\n")));
  EXPECT_THAT(messages, Contains(checking(upper_case)));
  EXPECT_THAT(messages, Contains(checking(good)));
}

TEST_F(SystemInstall, RequestedVersionIsTakenFromTheFirstLocationThatHasIt)
{
  // The first location does hold a package, but not the requested version, so the search must go
  // on.
  const fs::path first = location("first");
  const fs::path second = location("second");
  package(first, "1.2.4");
  const fs::path wanted = package(second, "1.2.3");

  test::LogCapture log;
  EXPECT_EQ(install("1.2.3", {first, second}), "1.2.3");
  EXPECT_TRUE(installed("1.2.3"));
  EXPECT_FALSE(fs::exists(downloads() / "1.2.4"));
  // The order is part of the test: both locations, then the extraction message, and after it the
  // two messages about the signature.
  const std::vector<std::string> expected = {
      checking(first),
      checking(second),
      "extracting the quarzel zip file. source file: " + wanted.string() +
          ", target dir: " + (downloads() / "1.2.3").string(),
      "The signature verifies with the public key " + m_keys->front().fingerprint(),
      "Verified the signature",
  };
  const auto messages = log.messages();
  // The comparison below takes the first five messages and would run past the end of a shorter
  // log.
  ASSERT_GE(messages.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 5), expected);
  EXPECT_EQ(log.lines()[4].level, "info");
}

TEST_F(SystemInstall, WithoutVersionTheFirstLocationWithPackagesDecides)
{
  // The newer 1.2.9 stands in the second location and must not win: versions are compared within a
  // location, not across them.
  const fs::path first = location("first");
  const fs::path second = location("second");
  package(first, "1.2.3");
  package(second, "1.2.9");
  EXPECT_EQ(install(std::nullopt, {first, second}), "1.2.3");
  EXPECT_TRUE(installed("1.2.3"));

  // Within one location, the newest by number.
  const fs::path both = location("both");
  package(both, "1.2.9");
  package(both, "1.2.10");
  // As text, 1.2.10 would sort before 1.2.9, since 1 comes before 9. Compared by number, 10 is
  // greater than 9.
  EXPECT_EQ(install("", {both}), "1.2.10");
  EXPECT_THAT(installed_content("1.2.10"), HasSubstr("1.2.10"));
}

// Signed packages of another platform (a tag of this one's length, whose versions a cut by position
// would read) or of another form are no packages of this machine, however new.
TEST_F(SystemInstall, OnlyPackagesOfThisPlatformCount)
{
  const fs::path dir = location("mixed");
  package(dir, "1.2.3");
  const std::string same_length(THIS_PLATFORM().size(), 'x');
  const fs::path content = tmp() / "other-content";
  fs::create_directories(content);
  test::write_bytes(content / QUARZEL_EXECUTABLE, "#!/bin/sh\necho other\n");
  // Called directly because package() always uses the tag of this machine.
  test::make_package(content, "2.0.1", test::shared_key_pair(), dir, same_length);
  const fs::path tar = package(location("staging"), "2.0.2");
  // The name still ends in .zip and carries this platform's tag, yet what stands between the
  // version and the extension is not the expected form. The signature is renamed along with it, so
  // a missing signature cannot be the reason for passing it over.
  fs::rename(tar, dir / ("quarzel-2.0.2-" + THIS_PLATFORM() + ".tar.zip"));
  fs::rename(tar.string() + ".signature", dir / ("quarzel-2.0.2-" + THIS_PLATFORM() + ".tar.zip.signature"));

  EXPECT_EQ(install(std::nullopt, {dir}), "1.2.3");
  // Asking for a version that is there only for another platform gives nothing, and no other
  // version in its place.
  EXPECT_EQ(install("2.0.1", {dir}), std::nullopt);
  EXPECT_TRUE(installed("1.2.3"));
  EXPECT_FALSE(fs::exists(downloads() / "2.0.1"));
  EXPECT_FALSE(fs::exists(downloads() / "2.0.2"));
}

TEST_F(SystemInstall, ChosenPackageThatFailsVerificationGivesNoneAndStopsTheSearch)
{
  // Both locations offer 1.2.3, and the second copy stays intact throughout. An install that fell
  // back to it would succeed, so getting nothing shows that the search stopped.
  const fs::path first = location("first");
  const fs::path second = location("second");
  const fs::path bad = package(first, "1.2.3");
  const fs::path signature = bad.string() + ".signature";
  package(second, "1.2.3");
  // Read before the cases below overwrite the file.
  const std::string good_signature = test::read_bytes(signature);

  // The cases change the files in place, and each starts from what the one before left, so their
  // order matters.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"signed with another key", [&] { package(first, "1.2.3", test::other_key_pair()); }},
      {"empty signature", [&] { test::write_bytes(signature, ""); }},
      {"signature one byte short", [&] { test::write_bytes(signature, good_signature.substr(1)); }},
      {"package changed",
       [&] {
         // The case before left a signature that is one byte short, so the first one is put back
         // before the package is changed.
         test::write_bytes(signature, good_signature);
         test::write_bytes(bad, test::read_bytes(bad) + "x");
       }},
  };
  for (const auto& [label, prepare] : cases) {
    SCOPED_TRACE(label);
    prepare();
    // The same package is chosen in two ways, by its version and as the newest of its location,
    // and must be refused in both.
    for (const std::optional<std::string>& version :
         {std::optional<std::string>("1.2.3"), std::optional<std::string>()}) {
      test::LogCapture log;
      EXPECT_EQ(install(version, {first, second}), std::nullopt);
      // Rules out a version directory, a copy of the package and any other leftover.
      EXPECT_TRUE(fs::is_empty(downloads()));
      const auto messages = log.messages();
      EXPECT_THAT(
          messages,
          Contains(AllOf(StartsWith("Failed to validate the zip file by the signature, err: "),
                         HasSubstr(", zip: " + bad.string() + ", signature: " + signature.string()))));
      EXPECT_THAT(messages, Not(Contains(checking(second))));
    }
  }
}

TEST_F(SystemInstall, ChosenPackageWithoutSignatureFileEndsTheRun)
{
  const fs::path dir = location("first");
  const fs::path zip = package(dir, "1.2.3");
  fs::remove(zip.string() + ".signature");
  // Caught by hand, since the message has to name the missing file. Unlike a signature that does
  // not match, an absent one throws instead of giving nothing.
  try {
    install(std::nullopt, {dir});
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(zip.string() + ".signature"));
  }
  EXPECT_TRUE(fs::is_empty(downloads()));
}

TEST_F(SystemInstall, VerifiedPackageThatIsNoArchiveGivesNone)
{
  const fs::path dir = location("first");
  fs::create_directories(dir);
  const fs::path zip = dir / package_file_name("1.2.3");
  // The signature made below fits these very bytes, so verification passes and the failure comes
  // from opening the archive.
  test::write_bytes(zip, "signed, but not a zip archive");
  test::write_bytes(zip.string() + ".signature", test::sign_file(test::shared_key_pair(), zip));

  test::LogCapture log;
  EXPECT_EQ(install("1.2.3", {dir}), std::nullopt);
  // The message starts as it does for a bad signature; only its end tells the two apart.
  EXPECT_THAT(log.messages(),
              Contains(AllOf(StartsWith("Failed to validate the zip file by the signature, err: "),
                             HasSubstr("not a readable zip archive"))));
  // Only the marker is ruled out. Whether a directory remains is left open.
  EXPECT_FALSE(fs::exists(downloads() / "1.2.3" / "ok"));
}

TEST_F(SystemInstall, SignedPackageStaysInsideItsVersionDirectory)
{
  const fs::path dir = location("first");
  fs::create_directories(dir);
  const fs::path zip = dir / package_file_name("1.2.3");
  // A good signature does not free the member names from checking: one climbs out with "..", one
  // is absolute, and one is a symbolic link that leads outside.
  test::write_bytes(zip,
                    test::build_zip({{QUARZEL_EXECUTABLE, "client"},
                                     {"../../escaped", "x"},
                                     {"/abs", "y"},
                                     {"link", "/etc/passwd", test::ZipMember::Kind::symlink, 0777}},
                                    tmp()));
  test::write_bytes(zip.string() + ".signature", test::sign_file(test::shared_key_pair(), zip));

  EXPECT_EQ(install(std::nullopt, {dir}), "1.2.3");
  EXPECT_TRUE(installed("1.2.3"));
  // The install succeeds with the names made relative: "../../escaped" loses its parent steps and
  // "/abs" its leading slash, and both land in the version directory.
  EXPECT_TRUE(fs::exists(downloads() / "1.2.3" / "escaped"));
  EXPECT_TRUE(fs::exists(downloads() / "1.2.3" / "abs"));
  // is_symlink looks at the entry itself without following it. What stands there instead, if
  // anything, is not tested.
  EXPECT_FALSE(fs::is_symlink(downloads() / "1.2.3" / "link"));
  // Where "../../escaped" leads from downloads/1.2.3 when taken literally; the next line covers a
  // climb of one level.
  EXPECT_FALSE(fs::exists(tmp() / "escaped"));
  EXPECT_FALSE(fs::exists(downloads() / "escaped"));
}

TEST_F(SystemInstall, VersionThatCannotNameADirectoryIsNotInstalled)
{
  // Names cut to ".." or to nothing: their target would be the download directory's parent or
  // the download directory itself.
  const std::string tag = THIS_PLATFORM();
  for (const std::string& name : {"quarzel-..-" + tag + ".zip", "quarzel--" + tag + ".zip"}) {
    SCOPED_TRACE(name);
    const fs::path dir = location("loc");
    fs::create_directories(dir);
    const fs::path zip = dir / name;
    test::write_bytes(zip, test::build_zip({{"quarzel", "client"}}, tmp()));
    // Properly signed, so only the name can be the reason for the refusal.
    test::write_bytes(zip.string() + ".signature", test::sign_file(test::shared_key_pair(), zip));

    EXPECT_EQ(install(std::nullopt, {dir}), std::nullopt);
    EXPECT_TRUE(fs::is_empty(downloads()));
    // With ".." as the version, the target would be downloads/.., which is tmp(), and the client
    // and marker would appear here.
    EXPECT_FALSE(fs::exists(tmp() / "quarzel"));
    EXPECT_FALSE(fs::exists(tmp() / "ok"));
    // Leaves the location empty for the next name, which must be the only package there.
    fs::remove_all(dir);
  }
}

TEST_F(SystemInstall, ExtractsUnderTheDownloadLock)
{
  const fs::path dir = location("first");
  package(dir, "1.2.3");

  // A lock that cannot be taken at all: nothing is extracted.
  fs::create_directory(downloads() / "downloadlck");
  test::LogCapture log;
  EXPECT_EQ(install(std::nullopt, {dir}), std::nullopt);
  EXPECT_FALSE(fs::exists(downloads() / "1.2.3"));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("downloadlck")));
  fs::remove(downloads() / "downloadlck");

  // The same install succeeds once the directory is gone, so the lock was the only obstacle.
  EXPECT_EQ(install(std::nullopt, {dir}), "1.2.3");
  DownloadLock lock(downloads());
  EXPECT_TRUE(lock.try_acquire().value()) << "the lock is released afterwards";
}

TEST_F(SystemInstall, FinalisationFailureEndsTheRunWithoutAMarker)
{
  const fs::path dir = location("first");
  fs::create_directories(dir);
  const fs::path zip = dir / package_file_name("1.2.3");
  // The archive is sound, but its client lies in bin/ and not at the top, so extraction succeeds
  // and marking the version valid fails.
  test::write_bytes(zip, test::build_zip({{"bin/quarzel", "not at the top"}}, tmp()));
  test::write_bytes(zip.string() + ".signature", test::sign_file(test::shared_key_pair(), zip));

  EXPECT_THROW(install(std::nullopt, {dir}), Error);
  // The marker is the last thing written, so a failure before it leaves a directory that does not
  // count as installed.
  EXPECT_FALSE(fs::exists(downloads() / "1.2.3" / "ok"));
  DownloadLock lock(downloads());
  EXPECT_TRUE(lock.try_acquire().value()) << "the lock is released on the way out";
}

// What a cut-off install left is replaced whole; a valid installation is kept as it is.
TEST_F(SystemInstall, ReplacesAnInvalidVersionDirectoryAndKeepsAValidOne)
{
  const fs::path dir = location("first");
  package(dir, "1.2.3");
  const fs::path version_dir = downloads() / "1.2.3";
#ifdef _WIN32
  const std::vector<bool> marked_cases = {false}; // a Windows file is executable by its name alone
#else
  const std::vector<bool> marked_cases = {false, true};
#endif
  for (const bool marked : marked_cases) {
    SCOPED_TRACE(marked ? "marked, client not executable" : "without the marker");
    // The round before left a valid installation, which would be kept and not replaced.
    fs::remove_all(version_dir);
    fs::create_directories(version_dir);
    test::write_bytes(version_dir / QUARZEL_EXECUTABLE, "half-written leftover");
    // No package holds this file. If the new one were extracted over the old directory, it would
    // survive.
    test::write_bytes(version_dir / "stray", "from before");
    if (marked) {
      // The marker alone does not make a version valid: the client was written without its execute
      // bit.
      test::write_bytes(version_dir / "ok", "");
    }
    EXPECT_EQ(install("1.2.3", {dir}), "1.2.3");
    EXPECT_TRUE(installed("1.2.3"));
    EXPECT_THAT(installed_content("1.2.3"), HasSubstr("echo 1.2.3"));
    EXPECT_FALSE(fs::exists(version_dir / "stray"));
  }

  // Overwriting the client keeps its execute bit, so the directory stays valid while its content
  // differs from the package. A second extraction would bring "echo 1.2.3" back.
  test::write_bytes(version_dir / QUARZEL_EXECUTABLE, "#!/bin/sh\necho kept\n");
  EXPECT_EQ(install("1.2.3", {dir}), "1.2.3");
  EXPECT_EQ(installed_content("1.2.3"), "#!/bin/sh\necho kept\n");
}

// The location is not ours: what is extracted is the copy taken under the lock, verified again.
TEST_F(SystemInstall, APackageChangedAfterItsCheckIsNotExtracted)
{
  const fs::path dir = location("first");
  const fs::path zip = package(dir, "1.2.3");
  const fs::path signature_path = zip.string() + ".signature";
  const std::string signature = test::read_bytes(signature_path);
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    // Set up while the zip still matches its signature. The change below then falls between the
    // choice of the package and its installation.
    SystemPackageSource source(zip, signature_path, signature, *m_keys, downloads(), "1.2.3");
    if (changed) {
      test::write_bytes(zip, test::read_bytes(zip) + "x");
    }
    test::LogCapture log;
    // Calls install_package directly, since install() leaves no moment at which the file could be
    // changed.
    const auto installed_version = version_of(install_package({"1.2.3", downloads()}, source));
    if (changed) {
      EXPECT_EQ(installed_version, std::nullopt);
      EXPECT_THAT(log.messages(),
                  Contains(StartsWith("Failed to validate the zip file by the signature, err: The package "
                                      "changed after it was verified: ")));
      EXPECT_FALSE(fs::exists(downloads() / "1.2.3"));
      // Cuts off the added byte, so that the next round has the package that the signature was
      // made for.
      test::write_bytes(zip, test::read_bytes(zip).substr(0, fs::file_size(zip) - 1));
    } else {
      EXPECT_EQ(installed_version, "1.2.3");
      EXPECT_TRUE(installed("1.2.3"));
    }
    // Holds after the refusal and after the success alike.
    EXPECT_FALSE(fs::exists(package_download_path("1.2.3", downloads()))) << "the copy is removed";
  }
}

TEST_F(SystemInstall, DefaultLocationsComeFromTheEnvironment)
{
  const fs::path dir = location("from-env");
  package(dir, "1.2.3");
  // The first entry does not exist, so the search must reach the second. The separator comes from
  // the platform because it differs between systems.
  test::ScopedEnv locations(
      "QUARZEL_INSTALL_LOCATIONS",
      (location("none").string() + platform::path_list_separator() + dir.string()).c_str());
  // The settings are computed only now, with the variable already set; computed earlier, they
  // would miss it.
  EXPECT_EQ(version_of(install_from_system_locations(
                std::nullopt, downloads(), compute_settings().install_locations, *m_keys)),
            "1.2.3");
}

} // namespace
} // namespace quarzel
