#include "repository/download.h"

#include "common/constants.h"
#include "common/logging.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "repository/repository_fixture.h"
#include "store/version_store.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/retry_waits.h"
#include "support/scoped_env.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/worker_tasks.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using test::package_name;
using test::series_path;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Compared with the whole of stderr, so it has to match the program's message letter for letter,
// spaces at the joins of the literals included.
constexpr const char* k_red_message =
    "quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command is not "
    "legitimate code. Enable the debug log -o log_level=DEBUG.";

// Counts lines, not occurrences, and matches anywhere in the line: a count for ".zip" therefore
// includes the requests for ".zip.signature".
int count_lines_with(const std::vector<std::string>& lines, const std::string& text)
{
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  }));
}

// Outside testing mode the series path stands between base and name, whatever the base looks like;
// in testing mode the name follows the base directly.
TEST(PackageUrl, FollowsTheModeOnly)
{
  const std::string name = package_name("1.2.27");
  EXPECT_EQ(package_url("1.2.27", "B", false), "B/" + series_path() + "/" + name);
  EXPECT_EQ(package_url("1.2.27", "https://bucket.s3.us-west-2.amazonaws.com", false),
            "https://bucket.s3.us-west-2.amazonaws.com/" + series_path() + "/" + name);
  EXPECT_EQ(package_url("1.2.27", "B", true), "B/" + name);
}

// The installed version, or nothing whatever the failure: what most of these tests compare.
std::optional<std::string> version_of(const Expected<std::string, InstallFailure>& downloaded)
{
  return downloaded ? std::optional(*downloaded) : std::nullopt;
}

// A download directory, a signing key and packages made by scripts/make-package.
class Download : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    m_target.download_dir = tmp() / "dl";
    m_target.public_key_texts = {test::shared_key_pair().public_pem_text()};
    m_target.public_keys = {PublicKey::from_pkcs1_pem(m_target.public_key_texts.front())};
    fs::create_directories(dl());
  }

  fs::path dl() const { return m_target.download_dir; }
  fs::path repo() const { return tmp() / "repo"; }
  // Packages in the layout outside testing mode.
  fs::path packages() const { return repo() / series_path(); }
  fs::path requests() const { return tmp() / "requests.log"; }
  // The store and keys of every download here.
  const DownloadRequest& target() const { return m_target; }

  // A client folder: the executable at the top and a data file below.
  fs::path client_folder(bool with_executable = true)
  {
    const fs::path folder = tmp() / (with_executable ? "client" : "client-without-executable");
    // Incompressible, so that the package is about as large (some 70 pieces of 4 KiB).
    test::put_file(folder / "lib" / "data.bin", test::noise(300000, 7));
    if (with_executable) {
      test::put_file(folder / QUARZEL_EXECUTABLE, "#!/bin/sh\necho client\n");
    }
    return folder;
  }

  // Gives the path of the package, signed with the shared key. Tests derive the signature's path
  // from it and then remove or damage either file.
  fs::path make_package(const std::string& version, const fs::path& output, bool with_executable = true)
  {
    return test::make_package(
        client_folder(with_executable), version, test::shared_key_pair(), output, THIS_PLATFORM());
  }

  // Serves repo(), so URLs mirror the folders below it, and notes the requests in requests(). The
  // caller keeps the returned pointer for as long as the server is needed; extra options go after
  // the standard ones.
  std::unique_ptr<test::PeerProcess> serve(std::vector<std::string> extra = {})
  {
    std::vector<std::string> args{"--directory", repo().string(), "--request-log", requests().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<test::PeerProcess>("static_server", args, tmp());
  }

  // A download whose retries do not wait (the waits are noted in retry_waits).
  std::optional<std::string>
  download(const std::string& version, const std::string& base_url, DownloadLimits limits = {})
  {
    limits.retry = retry_waits.policy();
    DownloadRequest request = m_target;
    request.version = version;
    request.access = test::access_for(base_url);
    request.limits = limits;
    return version_of(download_quarzel(request));
  }

  test::RetryWaits retry_waits;

  // Package files of downloads in the download directory: a finished download, failed or not,
  // leaves none.
  std::vector<std::string> package_files() const
  {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dl())) {
      // The suffix has to end the name, so a ".zip.downloading.resume" record is not counted as a
      // package file.
      if (entry.path().filename().string().ends_with(".zip.downloading")) {
        names.push_back(entry.path().filename().string());
      }
    }
    return names;
  }

  // The same three things that make a version directory valid: the "ok" marker, the client
  // executable, and the owner's right to run it. A directory lacking one of them is expected to be
  // downloaded again.
  bool installed(const std::string& version) const
  {
    const fs::path client = dl() / version / QUARZEL_EXECUTABLE;
    return fs::exists(dl() / version / "ok") && fs::exists(client) &&
           (fs::status(client).permissions() & fs::perms::owner_exec) != fs::perms::none;
  }

private:
  DownloadRequest m_target;
};

// Where the package lies: directly below the base (testing), below the series path on a plain web
// server (index), or below the series path in a bucket (s3).
enum class Layout { testing, index, s3 };

// A class of its own, because GoogleTest does not let TEST_F and TEST_P share one fixture class,
// and the other tests take no parameter.
class DownloadFromEachLayout : public Download, public ::testing::WithParamInterface<Layout>
{
};

TEST_P(DownloadFromEachLayout, InstallsAVerifiedPackage)
{
  const Layout layout = GetParam();
  if (layout == Layout::s3 && !test::s3rver_available()) {
    GTEST_SKIP() << "s3rver is not installed (scripts/test-peers)";
  }
  make_package("1.2.27", layout == Layout::testing ? repo() : packages());
  test::ScopedEnv testing("QUARZEL_TESTING", layout == Layout::testing ? "1" : nullptr);
  std::unique_ptr<test::PeerProcess> server;
  std::string base;
  if (layout == Layout::s3) {
    server = std::make_unique<test::PeerProcess>(
        "s3_server", std::vector<std::string>{"--bucket", "packages", "--upload", repo().string()}, tmp());
    base = server->url() + "/packages";
  } else {
    server = serve();
    base = server->url();
  }
  const std::string url = package_url("1.2.27", base, layout == Layout::testing);
  test::LogCapture log;
  // On a slow machine the transfer could outlast a checkpoint, which logs a line of its own.
  DownloadLimits limits;
  limits.checkpoint_interval = std::chrono::hours(1);

  EXPECT_EQ(download("1.2.27", base, limits), "1.2.27");
  EXPECT_TRUE(installed("1.2.27"));
  EXPECT_EQ(test::read_bytes(dl() / "1.2.27" / "lib" / "data.bin"), test::noise(300000, 7));
  EXPECT_THAT(package_files(), IsEmpty());
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Downloading " + url,
                                      "The signature was found: " + url + ".signature",
                                      "The signature verifies with the public key " +
                                          target().public_keys.front().fingerprint(),
                                      "Verified the signature. Downloaded quarzel is valid."}));
  if (layout != Layout::s3) {
    const auto lines = test::read_lines(requests());
    EXPECT_EQ(lines.size(), 2u);
  }
}

// The last argument names the instances; GoogleTest allows only letters, digits and underscores
// there, so a new layout needs such a name too.
INSTANTIATE_TEST_SUITE_P(Layouts,
                         DownloadFromEachLayout,
                         ::testing::Values(Layout::testing, Layout::index, Layout::s3),
                         [](const auto& param_info) {
                           return std::string(param_info.param == Layout::testing ? "testing"
                                              : param_info.param == Layout::index ? "index"
                                                                                  : "s3");
                         });

// Without the header the client cannot know the size beforehand and has to take the end of the
// body as the end of the package.
TEST_F(Download, ABodyWithoutContentLengthInstallsToo)
{
  make_package("1.2.27", packages());
  auto server = serve({"--omit-content-length"});
  EXPECT_EQ(download("1.2.27", server->url()), "1.2.27");
  EXPECT_TRUE(installed("1.2.27"));
}

TEST_F(Download, OnlyAValidVersionDirectoryIsTakenAsDownloaded)
{
  make_package("1.2.27", packages());
  auto server = serve();
  const fs::path version_dir = dl() / "1.2.27";
  fs::create_directories(version_dir);
  test::put_file(version_dir / QUARZEL_EXECUTABLE, "#!/bin/sh\necho kept\n");
  // Without the owner's execute right the directory would count as invalid and be replaced, as one
  // of the leftovers below shows.
  fs::permissions(version_dir / QUARZEL_EXECUTABLE, fs::perms::owner_all);
  test::put_file(version_dir / "ok", "");
  {
    test::LogCapture log;
    EXPECT_EQ(download("1.2.27", server->url()), "1.2.27");
    // The one log line and the empty request log show that a valid directory is recognised before
    // anything is asked of the server.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"already downloaded: " + version_dir.string()});
    EXPECT_THAT(test::read_lines(requests()), IsEmpty());
    EXPECT_EQ(test::read_bytes(version_dir / QUARZEL_EXECUTABLE), "#!/bin/sh\necho kept\n");
  }

  // What killed installs leave, and a file in the directory's place: removed, then downloaded.
  const std::vector<std::pair<std::string, std::function<void()>>> leftovers{
      {"without the marker", [&] { fs::remove(version_dir / "ok"); }},
#ifndef _WIN32 // a Windows file is executable by its name alone
      {"a client that cannot start",
       [&] {
         fs::permissions(version_dir / QUARZEL_EXECUTABLE, fs::perms::owner_read | fs::perms::owner_write);
       }},
#endif
      {"a file", [&] { test::put_file(version_dir, "stray"); }},
  };
  // Each round first builds a complete, valid directory and then lets leave() spoil one thing, so
  // the deletion can only be due to that.
  for (const auto& [name, leave] : leftovers) {
    SCOPED_TRACE(name);
    fs::remove_all(version_dir);
    fs::create_directories(version_dir);
    test::put_file(version_dir / QUARZEL_EXECUTABLE, "#!/bin/sh\necho stale\n");
    fs::permissions(version_dir / QUARZEL_EXECUTABLE, fs::perms::owner_all);
    test::put_file(version_dir / "ok", "");
    test::put_file(version_dir / "stale.txt", "from before");
    // A file can take the directory's name only once the directory is gone.
    if (name == "a file") {
      fs::remove_all(version_dir);
    }
    leave();
    test::LogCapture log;
    EXPECT_EQ(download("1.2.27", server->url()), "1.2.27");
    EXPECT_TRUE(installed("1.2.27"));
    EXPECT_EQ(test::read_bytes(version_dir / QUARZEL_EXECUTABLE), "#!/bin/sh\necho client\n");
    // The new package has no stale.txt. Unpacking over the old directory would leave it there, so
    // its absence shows that the directory was removed first.
    EXPECT_FALSE(fs::exists(version_dir / "stale.txt"));
    EXPECT_THAT(log.messages(), Contains("Deleting 1.2.27, because it is invalid"));
  }
}

TEST_F(Download, PartialDownloadsThatNothingContinuesAreRemovedUnderTheLock)
{
  make_package("1.2.27", packages());
  auto server = serve();
  // Neither has a record: this version's starts again, the other's goes.
  test::put_file(dl() / "1.2.27.zip.downloading", "the start of a package");
  test::put_file(dl() / "1.2.3.zip.downloading", "another version's");
  // Not a download's: a link of that name, which goes itself (never followed; POSIX only, as
  // Wine's links are not seen by std::filesystem), and what the user keeps there, which stays.
  test::put_file(tmp() / "outside", "kept");
#ifndef _WIN32
  fs::create_symlink(tmp() / "outside", dl() / "1.2.4.zip.downloading");
#endif
  test::put_file(dl() / "notes.zip", "kept");
  test::LogCapture log;

  EXPECT_EQ(download("1.2.27", server->url()), "1.2.27");
  EXPECT_TRUE(installed("1.2.27"));
  EXPECT_THAT(package_files(), IsEmpty());
  EXPECT_EQ(test::read_bytes(tmp() / "outside"), "kept");
  EXPECT_EQ(test::read_bytes(dl() / "notes.zip"), "kept");
  EXPECT_THAT(log.messages(),
              Contains("Deleting 1.2.3.zip.downloading, because a download that did not finish left it"));
}

TEST_F(Download, ANameThatIsNoSingleDirectoryTouchesNothing)
{
  auto server = serve();
  // Joined to the download directory, "" and "." mean the directory itself, ".." its parent, and
  // on POSIX "/abs" replaces the path altogether. Removing such a "version directory" would delete
  // files that are not the download's.
  for (const std::string version : {"", ".", "..", "a/b", "../1.2.27", "/abs"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(download(version, server->url()), std::nullopt);
  }
  EXPECT_THAT(test::read_lines(requests()), IsEmpty());
  // An empty directory also means that no lock file was made: the name is refused before the lock
  // is taken.
  EXPECT_TRUE(fs::is_empty(dl()));
}

// Every failure after the lock is taken removes the version directory; a failed verification also
// shows the red message and logs the key.
TEST_F(Download, FailuresCleanUpTheVersionDirectory)
{
  struct Case
  {
    const char* name;
    std::function<void()> prepare;
    DownloadLimits limits;
    enum { verification_failure, error_page, other } outcome;
  };
  const std::string name = package_name("1.2.27");
  const std::vector<Case> cases{
      {"no signature in the repository",
       [&] { fs::remove(make_package("1.2.27", packages()).string() + ".signature"); },
       {},
       Case::error_page},
      {"signature by another key",
       [&] {
         const auto package = make_package("1.2.27", packages());
         test::put_file(package.string() + ".signature", test::sign_file(test::other_key_pair(), package));
       },
       {},
       Case::verification_failure},
      {"changed package",
       [&] {
         const auto package = make_package("1.2.27", packages());
         auto bytes = test::read_bytes(package);
         bytes[bytes.size() / 2] ^= 1;
         test::put_file(package, bytes);
       },
       {},
       Case::verification_failure},
      {"empty signature",
       [&] { test::put_file(make_package("1.2.27", packages()).string() + ".signature", ""); },
       {},
       Case::verification_failure},
      {"no package, an error page instead",
       [&] {
         const auto package = make_package("1.2.27", packages());
         fs::remove(package);
       },
       {},
       Case::error_page},
      {"signed bytes that are no zip archive",
       [&] {
         const auto package = packages() / name;
         test::put_file(package, "this is not a zip archive");
         test::put_file(package.string() + ".signature", test::sign_file(test::shared_key_pair(), package));
       },
       {},
       Case::other},
      {"verified archive without the client executable",
       [&] { make_package("1.2.27", packages(), false); },
       {},
       Case::other},
      {"package over the size limit",
       [&] { make_package("1.2.27", packages()); },
       {.max_package_size = 100},
       Case::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo());
    fs::remove_all(dl() / "1.2.27");
    c.prepare();
    auto server = serve();
    test::LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(download("1.2.27", server->url(), c.limits), std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(dl() / "1.2.27"));
    EXPECT_THAT(package_files(), IsEmpty());
    const auto messages = log.messages();
    EXPECT_EQ(messages.back(), "cleaning up " + (dl() / "1.2.27").string());
    if (c.outcome == Case::verification_failure) {
      // The cause comes first, then the message of every package refused.
      EXPECT_THAT(err, StartsWith("Hint: the signature of " + server->url()));
      EXPECT_THAT(err, EndsWith(".\n" + std::string(k_red_message) + "\n"));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
      EXPECT_THAT(messages, Contains(test::shared_key_pair().public_pem_text()));
    } else if (c.outcome == Case::error_page) {
      // An error page is neither the signature nor the package: it is named in a hint, and nothing
      // is verified.
      EXPECT_THAT(err, StartsWith("Hint: the server answered HTTP 404 for "));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
      EXPECT_THAT(messages, Not(Contains(HasSubstr("BEGIN RSA PUBLIC KEY"))));
    } else {
      // One line names the cause.
      EXPECT_THAT(err, StartsWith("Hint: "));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
      EXPECT_THAT(messages, Not(Contains(HasSubstr("BEGIN RSA PUBLIC KEY"))));
    }
  }
}

TEST_F(Download, AnUnreachableRepositoryLogsTheSignatureErrorAndCleansUp)
{
  test::LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(download("1.2.27", "http://127.0.0.1:1"), std::nullopt);
  // Once: without its signature, no package is asked for.
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "Hint: 127.0.0.1 refused the connection on port 1: check the repository URL (repository_base_url) and "
      "that the server runs.\n");
  const std::string url = package_url("1.2.27", "http://127.0.0.1:1", false);
  const auto lines = log.lines();
  const auto error =
      std::find_if(lines.begin(), lines.end(), [](const auto& line) { return line.level == "error"; });
  ASSERT_NE(error, lines.end());
  EXPECT_THAT(error->message, HasSubstr("Failed to download the signature: " + url + ".signature, "));
  EXPECT_EQ(lines.back().message, "cleaning up " + (dl() / "1.2.27").string());
  // A refused connection is tried three times.
  EXPECT_EQ(retry_waits.waits().size(), 2u);
  EXPECT_FALSE(fs::exists(dl() / "1.2.27"));
}

TEST_F(Download, ALockHeldElsewhereGivesNothingAndRemovesNothing)
{
  make_package("1.2.27", packages());
  auto server = serve();
  platform::FileLock other(dl() / "downloadlck");
  ASSERT_TRUE(other.try_acquire().value());
  test::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download("1.2.27", server->url(), {.lock_wait = std::chrono::milliseconds(300)}), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_THAT(test::read_lines(requests()), IsEmpty());
  EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("cleaning up"))));

  // A lock that cannot be taken at all: the download directory is a file.
  test::put_file(tmp() / "file", "");
  DownloadRequest elsewhere = target();
  elsewhere.version = "1.2.27";
  elsewhere.access = test::access_for(server->url());
  elsewhere.download_dir = tmp() / "file";
  EXPECT_EQ(version_of(download_quarzel(elsewhere)), std::nullopt);
}

// What the first base cannot give is asked of the next; a package that does not verify is the
// verdict on it, and no other base is asked for it.
TEST_F(Download, AMirrorIsAskedForWhatTheBaseBeforeCouldNotGive)
{
  const fs::path mirror_packages = tmp() / "mirror" / series_path();
  make_package("1.2.27", mirror_packages);
  const fs::path mirror_requests = tmp() / "mirror-requests.log";
  test::PeerProcess mirror(
      "static_server",
      {"--directory", (tmp() / "mirror").string(), "--request-log", mirror_requests.string()},
      tmp());
  test::PeerProcess in_trouble("status_server", {"--status", "502"}, tmp());
  const std::string name = package_name("1.2.27");
  struct Case
  {
    std::string name;
    std::function<std::string()> first_base; // prepares the first base, gives its URL
    bool installed;
  };
  const std::vector<Case> cases{
      {"refused", [] { return std::string("http://127.0.0.1:1"); }, true},
      {"a server in trouble", [&] { return in_trouble.url(); }, true},
      {"no package",
       [&] {
         fs::remove(make_package("1.2.27", packages()));
         return test::file_url(repo());
       },
       true},
      {"a package that does not verify",
       [&] {
         const auto package = make_package("1.2.27", packages());
         auto bytes = test::read_bytes(package);
         bytes[bytes.size() / 2] ^= 1;
         test::put_file(package, bytes);
         return test::file_url(repo());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(repo());
    fs::remove_all(dl() / "1.2.27");
    fs::remove(mirror_requests);
    const std::string first = c.first_base();
    testing::internal::CaptureStderr();
    RepositoryAccess access = test::access_for("http://127.0.0.1:1");
    access.base_urls.insert(access.base_urls.end(), {first, mirror.url()});
    DownloadRequest request = target();
    request.version = "1.2.27";
    request.access = access;
    request.start_base = 1;
    const auto result = version_of(download_quarzel(request));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(package_files(), IsEmpty());
    if (c.installed) {
      EXPECT_EQ(result, "1.2.27");
      EXPECT_TRUE(installed("1.2.27"));
      EXPECT_EQ(count_lines_with(test::read_lines(mirror_requests), name), 2);
      EXPECT_THAT(err, Not(HasSubstr(k_red_message)));
    } else {
      EXPECT_EQ(result, std::nullopt);
      EXPECT_FALSE(fs::exists(dl() / "1.2.27"));
      EXPECT_THAT(test::read_lines(mirror_requests), IsEmpty());
      EXPECT_THAT(err, StartsWith("Hint: the signature of " + first));
      EXPECT_THAT(err, EndsWith(".\n" + std::string(k_red_message) + "\n"));
    }
  }
}

// Runs a background download (no progress bar, its own log set-up) in a worker process.
// A download of 1.2.27 in another process, with the test's download directory and key; ends with
// 0 when it has the version. The argument: base URL, log file, download directory and public key
// file, one per line.
const test::WorkerTaskRegistration fetch_task("download.fetch", [](const std::string& argument) {
  std::istringstream lines(argument);
  std::string base, log_file, download_dir, key_file;
  std::getline(lines, base);
  std::getline(lines, log_file);
  std::getline(lines, download_dir);
  std::getline(lines, key_file);
  DownloadRequest request;
  request.version = "1.2.27";
  request.access = test::access_for(base);
  request.download_dir = download_dir;
  request.public_key_texts = {test::read_bytes(key_file)};
  request.public_keys = {PublicKey::from_pkcs1_pem(request.public_key_texts.front())};
  request.mode = DownloadMode::background;
  // A worker's entry sets up its log before it downloads.
  initialize_logging(BOOTSTRAP_LOGGER_NAME, log_file, "DEBUG", download_dir, SkippedLogNotice::hidden);
  const auto result = download_quarzel(request);
  return result && *result == "1.2.27" ? 0 : 1;
});

platform::ProcessId
start_background_download(const std::string& base, const fs::path& log_file, const DownloadRequest& target)
{
  return test::start_worker_task("download.fetch",
                                 base + "\n" + log_file.string() + "\n" + target.download_dir.string() +
                                     "\n" + test::shared_key_pair().public_pem.string());
}

// Polls the server's request log until a line ends with path_end, for at most 30 seconds. With
// ".zip" a request for the signature does not match, so the wait lasts until the package itself is
// asked for. FAIL needs a function returning void and leaves only this helper, not the calling
// test.
void wait_for_request(const fs::path& requests, const std::string& path_end)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : test::read_lines(requests)) {
      if (line.ends_with(path_end)) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "no request for " << path_end;
}

TEST_F(Download, TwoProcessesFetchTheSameVersionOnce)
{
  make_package("1.2.27", packages());
  // Pieces of 4 KiB with a pause: the first download still runs when the second asks for the lock.
  auto server = serve({"--piece-delay", "0.01"});
  const fs::path log_file = tmp() / "log";
  const auto first = start_background_download(server->url(), log_file, target());
  // By now the first worker holds the lock, since requests are made only under it. Starting both
  // at once would leave open which one downloads.
  wait_for_request(requests(), ".zip");
  const auto second = start_background_download(server->url(), log_file, target());
  EXPECT_EQ(platform::wait_process(first), 0);
  EXPECT_EQ(platform::wait_process(second), 0);

  const auto requests_seen = test::read_lines(requests());
  EXPECT_EQ(count_lines_with(requests_seen, ".zip"), 2); // the package and its signature
  EXPECT_EQ(count_lines_with(requests_seen, ".zip.signature"), 1);
  // Both workers write to this log, but only the second finds the version in place, once it gets
  // the lock.
  EXPECT_EQ(count_lines_with(test::read_lines(log_file), "already downloaded: " + (dl() / "1.2.27").string()),
            1);
  EXPECT_TRUE(installed("1.2.27"));
}

TEST_F(Download, AKilledDownloadLeavesNoMarkerAndFreesTheLock)
{
  make_package("1.2.27", packages());
  auto server = serve({"--piece-delay", "0.05"});
  const auto worker = start_background_download(server->url(), tmp() / "log", target());
  wait_for_request(requests(), ".zip");
  platform::terminate_process(worker);
  EXPECT_NE(platform::wait_process(worker), 0);

  EXPECT_TRUE(fs::exists(dl() / "1.2.27"));
  EXPECT_FALSE(fs::exists(dl() / "1.2.27" / "ok"));
  EXPECT_THAT(package_files(), (std::vector<std::string>{"1.2.27.zip.downloading"}));
  {
    platform::FileLock lock(dl() / "downloadlck");
    EXPECT_TRUE(lock.try_acquire().value());
  }

  // The next start's pruning takes the directory away, and the package file unless a record beside
  // it lets the next download continue it.
  remove_invalid_versions(dl());
  EXPECT_FALSE(fs::exists(dl() / "1.2.27"));
  EXPECT_EQ(fs::exists(dl() / "1.2.27.zip.downloading"), fs::exists(dl() / "1.2.27.zip.downloading.resume"));
}

} // namespace
} // namespace quarzel
