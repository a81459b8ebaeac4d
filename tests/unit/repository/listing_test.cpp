#include "repository/listing.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "repository/repository_fixture.h"
#include "support/log_capture.h"
#include "support/peer_process.h"
#include "support/retry_waits.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using test::package_name;
using test::series_path;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(GetRepositorySearchUrl, ChoosesTheFormatFromTheBaseUrl)
{
  struct Case
  {
    bool testing;
    std::string base;
    ListingFormat format;
    std::string url;
  };
  const std::string sp = series_path();
  const std::vector<Case> cases{
      {true, "http://localhost:8765", ListingFormat::html_page, "http://localhost:8765"},
      {true,
       "https://bucket.s3.us-west-2.amazonaws.com",
       ListingFormat::html_page,
       "https://bucket.s3.us-west-2.amazonaws.com"},
      {false,
       "https://bucket.s3.us-west-2.amazonaws.com",
       ListingFormat::s3_bucket,
       "https://bucket.s3.us-west-2.amazonaws.com?prefix=" + sp},
      {false,
       "https://s3-us-west-2.amazonaws.com/bucket",
       ListingFormat::s3_bucket,
       "https://s3-us-west-2.amazonaws.com/bucket?prefix=" + sp},
      // A trailing "/" defeats the end test but not the beginning test.
      {false,
       "https://bucket.s3.us-west-2.amazonaws.com/",
       ListingFormat::json_index,
       "https://bucket.s3.us-west-2.amazonaws.com//" + sp + "/index.json"},
      {false,
       "https://s3-us-west-2.amazonaws.com/bucket/",
       ListingFormat::s3_bucket,
       "https://s3-us-west-2.amazonaws.com/bucket/?prefix=" + sp},
      {false,
       "https://repo.example/client",
       ListingFormat::json_index,
       "https://repo.example/client/" + sp + "/index.json"},
      {false,
       "https://repo.example/client/",
       ListingFormat::json_index,
       "https://repo.example/client//" + sp + "/index.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + (c.testing ? " (testing)" : ""));
    test::ScopedEnv testing("QUARZEL_TESTING", c.testing ? "1" : nullptr);
    const auto [format, url] = get_repository_search_url(c.base, test::access_for(c.base));
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(url, c.url);
  }
}

TEST(GetRepositorySearchUrl, EndpointsComeFromTheOptions)
{
  test::ScopedEnv testing("QUARZEL_TESTING", nullptr);
  Options options;
  const auto access = [&options] { return repository_access(options, false, std::nullopt, std::nullopt); };
  options.s3_endpoint_url = "http://127.0.0.1:9000";
  EXPECT_EQ(get_repository_search_url("http://127.0.0.1:9000/b", access()).first, ListingFormat::s3_bucket);
  options.s3_endpoint_host = "minio.local";
  EXPECT_EQ(get_repository_search_url("http://bucket.minio.local", access()).first, ListingFormat::s3_bucket);
  // Empty endpoint texts match nothing (an empty suffix would otherwise match every URL).
  options.s3_endpoint_url.clear();
  options.s3_endpoint_host.clear();
  EXPECT_EQ(get_repository_search_url("http://127.0.0.1:9000/b", access()).first, ListingFormat::json_index);
}

// A repository served by a real local server in each of the three layouts.
class RepositoryListing : public test::TempDirTest
{
protected:
  void SetUp() override { TempDirTest::SetUp(); }

  fs::path repo() const { return tmp() / "repo"; }

  // Package files (contents do not matter to a listing) and their signatures under `dir`.
  void put_packages(const fs::path& dir, const std::vector<std::string>& versions)
  {
    for (const auto& version : versions) {
      test::put_file(dir / package_name(version), "zip");
      test::put_file(dir / (package_name(version) + ".signature"), "sig");
    }
  }

  std::string key(const std::string& version) const { return series_path() + "/" + package_name(version); }

  // What --versions prints: the versions listed, newest first, one a line.
  static std::string shown_versions(const RepositoryAccess& access)
  {
    testing::internal::CaptureStdout();
    show_quarzel_versions(access);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(RepositoryListing, TestModeListsTheDirectoryPageNewestFirst)
{
  put_packages(repo(), {"1.2.5", "1.2.27", "1.2.9"});
  test::put_file(repo() / "notes.txt", "quarzel-9.9.9.zip");
  test::PeerProcess server("static_server", {"--directory", repo().string()}, tmp());
  test::ScopedEnv testing("QUARZEL_TESTING", "1");
  test::LogCapture log;

  const auto options = test::access_for(server.url());
  EXPECT_EQ(shown_versions(options), "1.2.27\n1.2.9\n1.2.5\n");
  const auto messages = log.messages();
  EXPECT_EQ(messages.at(0), "Checking Repository: " + server.url());
  EXPECT_THAT(messages.at(1), HasSubstr("List Objects: <!DOCTYPE HTML>"));
  EXPECT_EQ(messages.at(2), "extracting files from local http server. used for Pinegate2");

  EXPECT_EQ(check_remote_version(options, "1.2.9").version, "1.2.9");
  EXPECT_EQ(check_remote_version(options, "1.2.10").version, std::nullopt);
  EXPECT_EQ(check_remote_newest(options).version, "1.2.27");
}

TEST_F(RepositoryListing, JsonIndexModeListsKeysNewestFirst)
{
  const fs::path dir = repo() / series_path();
  put_packages(dir, {"1.2.5", "1.2.27"});
  test::put_file(dir / "index.json",
                 "[\"" + package_name("1.2.5") + "\", \"" + package_name("1.2.27") + "\"]");
  test::PeerProcess server("static_server", {"--directory", repo().string()}, tmp());
  test::LogCapture log;

  const auto options = test::access_for(server.url());
  EXPECT_EQ(shown_versions(options), "1.2.27\n1.2.5\n");
  EXPECT_EQ(log.messages().at(0),
            "Checking Repository: " + server.url() + "/" + series_path() + "/index.json");
  EXPECT_EQ(log.messages().at(2), "extracting from hvn-repo bucket");

  log.clear();
  EXPECT_EQ(check_remote_newest(options).version, "1.2.27");
  EXPECT_THAT(
      log.messages(),
      testing::Contains("Available quarzel files: [\"" + key("1.2.27") + "\", \"" + key("1.2.5") + "\"]"));
  EXPECT_THAT(log.messages(), testing::Contains("quarzel file: " + key("1.2.27")));
  EXPECT_EQ(check_remote_version(options, "1.2.5").version, "1.2.5");
}

TEST_F(RepositoryListing, S3ModeListsZipKeysOfTheBucket)
{
  if (!test::s3rver_available()) {
    GTEST_SKIP() << "s3rver is not installed (scripts/test-peers)";
  }
  const fs::path upload = repo() / series_path();
  put_packages(upload, {"1.2.5", "1.2.27", "1.2.9"});
  test::put_file(upload / "README.txt", "unrelated");
  test::put_file(repo() / "1.1" / "other" / package_name("1.1.0"), "another series");
  test::PeerProcess s3("s3_server", {"--bucket", "packages", "--upload", repo().string()}, tmp());
  test::LogCapture log;

  auto options = test::access_for(s3.url() + "/packages");
  options.s3_endpoint_url = s3.url();
  EXPECT_EQ(shown_versions(options), "1.2.27\n1.2.9\n1.2.5\n");
  EXPECT_EQ(log.messages().at(0), "Checking Repository: " + s3.url() + "/packages?prefix=" + series_path());
  EXPECT_EQ(log.messages().at(2), "extracting from S3 bucket");
  EXPECT_EQ(check_remote_version(options, "1.2.27").version, "1.2.27");
}

// A name whose version is not a version string could name the store's own files or a path: it is
// passed over as if it were not listed, with a debug line that shows it escaped.
TEST_F(RepositoryListing, NamesWhoseVersionIsNoVersionAreNoCandidates)
{
  const std::vector<std::string> odd{"downloadlck",
                                     "autoupgrade",
                                     "1..2",
                                     "../x",
                                     "1.2.",
                                     ".1",
                                     "",
                                     "9.9\x1b]0;PWNED\x07\x1b[2J",
                                     "1.2.99\xc2\x9b",
                                     "abc.1"};
  struct Case
  {
    std::string name;
    std::vector<std::string> valid;
    std::optional<std::string> newest;
    std::string versions;
  };
  const std::vector<Case> cases{
      {"beside valid ones", {"1.2.5", "1.2.27"}, "1.2.27", "1.2.27\n1.2.5\n"},
      {"alone", {}, std::nullopt, ""},
  };
  const fs::path dir = repo() / series_path();
  test::PeerProcess server("static_server", {"--directory", repo().string()}, tmp());
  const auto options = test::access_for(server.url());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json index = nlohmann::json::array();
    for (const auto& version : odd) {
      index.push_back(package_name(version));
    }
    for (const auto& version : c.valid) {
      index.push_back(package_name(version));
    }
    test::put_file(dir / "index.json", index.dump());
    test::LogCapture log;

    std::vector<std::string> keys;
    for (auto it = c.valid.rbegin(); it != c.valid.rend(); ++it) {
      keys.push_back(key(*it));
    }
    const RemoteNewest newest = check_remote_newest(options);
    EXPECT_EQ(newest.version, c.newest);
    EXPECT_TRUE(newest.listed);
    if (!keys.empty()) { // the entries, as the newest's lookup logs them
      EXPECT_THAT(log.messages(),
                  testing::Contains(fmt::format("Available quarzel files: {}", ShownList{keys})));
    }
    testing::internal::CaptureStdout();
    show_quarzel_versions(options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.versions);

    for (const auto& version : odd) {
      EXPECT_THAT(log.messages(),
                  testing::Contains("Passing over " + display_text(key(version)) + ": \"" +
                                    display_text(version) + "\" is not a version"));
    }
    for (const auto& message : log.messages()) {
      EXPECT_EQ(display_text(message), message);
    }
  }
}

TEST_F(RepositoryListing, ErrorPagesGiveNoVersions)
{
  test::put_file(repo() / "placeholder", "");
  test::PeerProcess server("static_server", {"--directory", repo().string()}, tmp());
  for (const bool testing : {false, true}) {
    SCOPED_TRACE(testing ? "test mode" : "index mode");
    test::ScopedEnv testing_env("QUARZEL_TESTING", testing ? "1" : nullptr);
    const auto options = test::access_for(server.url() + "/missing");
    EXPECT_EQ(shown_versions(options), "");
    EXPECT_EQ(check_remote_newest(options).version, std::nullopt);
  }
}

TEST_F(RepositoryListing, MatchesTheExactPackageNameOnly)
{
  std::string tag = THIS_PLATFORM();
  for (auto& c : tag) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string other_case = "quarzel-1.2.27-" + tag + ".zip";
  test::put_file(repo() / other_case, "zip");
  test::PeerProcess server("static_server", {"--directory", repo().string()}, tmp());
  test::ScopedEnv testing("QUARZEL_TESTING", "1");
  const auto options = test::access_for(server.url());
  // A name in another case is no package of this platform: no entry at all.
  EXPECT_EQ(shown_versions(options), "");
  EXPECT_EQ(check_remote_version(options, "1.2.27").version, std::nullopt);
}

TEST_F(RepositoryListing, UnreachableRepositoryIsAnEmptyListingADebugLineAndAHint)
{
  test::LogCapture log;
  const auto options = test::access_for("http://127.0.0.1:1");
  test::RetryWaits waits;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  show_quarzel_versions(options, waits.policy());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::string hint = "Hint: 127.0.0.1 refused the connection on port 1: check the repository URL "
                           "(repository_base_url) and that the server runs.";
  // Off a terminal the retries are only logged; the hint comes once, after the last try.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), hint + "\n");
  const std::string url = "http://127.0.0.1:1/" + series_path() + "/index.json";
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 6u);
  for (int retry : {1, 2}) {
    EXPECT_EQ(lines[retry].level, "warning");
    EXPECT_EQ(lines[retry].message,
              "Request for " + url + " failed (connection refused): retrying in " + std::to_string(retry) +
                  " s (try " + std::to_string(retry + 1) + " of 3)");
  }
  EXPECT_EQ(lines[3].level, "warning");
  EXPECT_EQ(lines[3].message, "Request for " + url + " failed (connection refused): giving up after 3 tries");
  EXPECT_EQ(lines[4].level, "debug");
  EXPECT_THAT(lines[4].message,
              HasSubstr("Failed to list the available quarzel files in remote: " + url + ", "));
  EXPECT_EQ(lines[5].level, "warning");
  EXPECT_EQ(lines[5].message, hint);
  EXPECT_EQ(check_remote_newest(options, waits.policy(1)).version, std::nullopt);
}

// The mirrors are asked in order while the base before failed at the connection level or answered
// 5xx; a listing that answers 404 (or a folder without its index) is that repository's answer.
TEST_F(RepositoryListing, AMirrorIsAskedOnlyAfterAFailureOrAServerInTrouble)
{
  const fs::path mirror_dir = tmp() / "mirror" / series_path();
  put_packages(mirror_dir, {"1.2.27"});
  test::put_file(mirror_dir / "index.json", "[\"" + package_name("1.2.27") + "\"]");
  test::PeerProcess mirror("static_server", {"--directory", (tmp() / "mirror").string()}, tmp());
  test::PeerProcess in_trouble("status_server", {"--status", "503"}, tmp());
  test::PeerProcess empty("static_server", {"--directory", tmp().string()}, tmp());
  struct Case
  {
    std::string name;
    std::string primary;
    std::size_t listing_base;
  };
  const std::vector<Case> cases{
      {"refused", "http://127.0.0.1:1", 1},
      // Listed as an S3 bucket (the endpoint option says so), where the mirrors have an index.
      {"an S3 bucket refused", "http://127.0.0.1:1/bucket", 1},
      {"503", in_trouble.url(), 1},
      {"a folder that cannot be read", test::file_url(tmp() / "no such folder") + "%00", 1},
      {"404", empty.url() + "/nothing", 0},
      {"a folder without an index", test::file_url(tmp() / "no such folder"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = test::access_for(c.primary);
    options.base_urls.insert(options.base_urls.end(), {"http://127.0.0.1:1/first", mirror.url()});
    options.s3_endpoint_url = "http://127.0.0.1:1/bucket";
    test::LogCapture log;
    testing::internal::CaptureStderr();
    const RemoteNewest newest = check_remote_newest(options);
    testing::internal::GetCapturedStderr();
    if (c.listing_base == 0) {
      EXPECT_EQ(newest.version, std::nullopt);
      EXPECT_FALSE(newest.listed);
      EXPECT_EQ(newest.base, 0u);
    } else {
      EXPECT_EQ(newest.version, "1.2.27");
      EXPECT_TRUE(newest.listed);
      // The first mirror refuses too: the second one lists.
      EXPECT_EQ(newest.base, 2u);
      EXPECT_THAT(log.messages(), testing::Contains(HasSubstr("trying the mirror " + mirror.url())));
      // Each base is listed in the form its own URL calls for.
      EXPECT_THAT(
          log.messages(),
          testing::Contains("Checking Repository: " + mirror.url() + "/" + series_path() + "/index.json"));
      if (c.name == "an S3 bucket refused") {
        EXPECT_THAT(log.messages(),
                    testing::Contains("Checking Repository: " + c.primary + "?prefix=" + series_path()));
      }
    }
  }
}

TEST_F(RepositoryListing, AFolderIsListedAsAJsonIndexOnly)
{
  const fs::path dir = repo() / series_path();
  put_packages(dir, {"1.2.5", "1.2.27"});
  test::put_file(dir / "index.json",
                 "[\"" + package_name("1.2.5") + "\", \"" + package_name("1.2.27") + "\"]");
  auto options = test::access_for(test::file_url(repo()));
  EXPECT_EQ(shown_versions(options), "1.2.27\n1.2.5\n");
  EXPECT_EQ(check_remote_version(options, "1.2.5").version, "1.2.5");

  // Testing mode lists an HTML page: never a folder's.
  options.testing_mode = true;
  test::LogCapture log;
  EXPECT_EQ(shown_versions(options), "");
  EXPECT_THAT(log.messages(),
              ElementsAre(test::file_url(repo()) + " is a folder: it is listed as a JSON index only"));
}

} // namespace
} // namespace quarzel
