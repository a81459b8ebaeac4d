#include "launcher/background_download.h"

#include "common/constants.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

namespace fs = std::filesystem;

void expect_same(const DownloadRequest& got, const DownloadRequest& want)
{
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.access.base_urls, want.access.base_urls);
  EXPECT_EQ(got.access.testing_mode, want.access.testing_mode);
  EXPECT_EQ(got.log_file, want.log_file);
  EXPECT_EQ(got.log_level, want.log_level);
  EXPECT_EQ(got.access.proxies, want.access.proxies);
  EXPECT_EQ(got.limits.lock_wait, want.limits.lock_wait);
  EXPECT_EQ(got.limits.max_package_size, want.limits.max_package_size);
  EXPECT_EQ(got.start_base, want.start_base);
  EXPECT_EQ(got.download_dir, want.download_dir);
  EXPECT_EQ(got.public_key_texts, want.public_key_texts);
  EXPECT_EQ(got.access.ca_bundle, want.access.ca_bundle);
  EXPECT_EQ(got.package, want.package);
  EXPECT_EQ(got.list_first, want.list_first);
  EXPECT_EQ(got.access.s3_endpoint_host, want.access.s3_endpoint_host);
  EXPECT_EQ(got.access.s3_endpoint_url, want.access.s3_endpoint_url);
  // Only a request that lists first judges release manifests, as the run's listing would.
  ASSERT_EQ(got.access.release.has_value(), want.list_first);
  if (want.list_first) {
    EXPECT_EQ(got.access.release->required, want.access.release && want.access.release->required);
    EXPECT_EQ(got.access.release->serials_dir, want.download_dir);
  }
  EXPECT_EQ(got.mode, DownloadMode::background) << "the worker's download runs in the background";
}

// The worker must see exactly the values the bootstrap had, whatever characters they hold: a
// proxy password with separators and quotes, a log path with spaces and backslashes, non-ASCII.
TEST(BackgroundDownloadPayload, RoundTripsEveryValue)
{
  RepositoryAccess mirrored{{"https://repo.example/quarzel\"?a=b&c=\\d",
                             "https://alice:s%40cret@mirror.example/q",
                             "file:///srv/quarzel share"},
                            "",
                            "",
                            true,
                            Proxies{"http://us%40er:p@ss:w\"rd\n@proxy:3128", "http://proxy:3128"},
                            IS_WINDOWS ? fs::path(u8"C:\\Program Files\\Zoë\\cacert.pem")
                                       : fs::path("/opt/z\xff/cacert.pem"),
                            std::nullopt};
  DownloadRequest with_proxies{
      "1.2.27",
      mirrored,
      2,
      {std::chrono::milliseconds(1500), 1ull << 40},
      // Not UTF-8 where a path is bytes: JSON text could not carry it as it is.
      IS_WINDOWS ? fs::path(u8"C:\\Users\\Zoë\\.quarzel") : fs::path("/home/z\xff\x01/.quarzel"),
      {"-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n", "next key\n"},
      {},
      DownloadMode::background,
      "C:\\Users\\Zoë O'Neil\\.quarzel\\log bootstrap",
      "DEBUG",
      ManifestPackage{"quarzel-1.2.27-linux_x86_64.zip", 8123456, sha256_of("package")}};
  DownloadRequest without_proxies{"10.0",
                                  {{""}, "", "", false, std::nullopt, std::nullopt, std::nullopt},
                                  0,
                                  {},
                                  {},
                                  {},
                                  {},
                                  DownloadMode::background,
                                  "",
                                  "info",
                                  std::nullopt};

  // The background download that asks the repository itself: the listing's S3 endpoints and
  // whether a manifest is required travel with it.
  DownloadRequest listing_first = without_proxies;
  listing_first.version.clear();
  listing_first.list_first = true;
  listing_first.access.s3_endpoint_host = "s3.example";
  listing_first.access.s3_endpoint_url = "https://s3.example/bucket";
  listing_first.access.release = ReleaseTrust{true, {}, "/elsewhere"};

  for (const auto& request : {with_proxies, without_proxies, listing_first}) {
    SCOPED_TRACE(request.version + (request.list_first ? " listing first" : ""));
    expect_same(parse_download_request(serialise_download_request(request)), request);
  }
}

TEST(BackgroundDownloadPayload, UnreadablePayloadIsAnError)
{
  const DownloadRequest request{"1.0",
                                {{"http://x"}, "", "", false, std::nullopt, std::nullopt, std::nullopt},
                                0,
                                {},
                                "dir",
                                {},
                                {},
                                DownloadMode::background,
                                "log",
                                "INFO",
                                std::nullopt};
  const std::string whole = serialise_download_request(request);
  for (const std::string& payload :
       {std::string(), whole.substr(0, whole.size() / 2), std::string("{}"), std::string("[\"1.0\"]")}) {
    SCOPED_TRACE(payload);
    EXPECT_THROW(parse_download_request(payload), Error);
  }
}

// The download starts where the run's listing came from, and may move on to the mirrors after it.
TEST(DownloadRequest, CarriesTheMirrorsAndTheBaseThatListed)
{
  Options options;
  ASSERT_TRUE(read_options_text(options,
                                "[options]\nrepository_base_url = https://primary.example\n"
                                "repository_mirror_urls = https://one.example  file:///srv/two\t\n"
                                "max_package_size = 1234\n",
                                "test.cnf"));
  Settings settings;
  settings.store = VersionStore("/somewhere/downloads");
  settings.public_key_texts = {"current key text", "next key text"};
  const DownloadRequest request = download_request(
      settings, options, "1.2.27", repository_access(options, false, std::nullopt, std::nullopt), 1);
  EXPECT_EQ(request.download_dir, fs::path("/somewhere/downloads"));
  EXPECT_EQ(request.public_key_texts, (std::vector<std::string>{"current key text", "next key text"}));
  EXPECT_EQ(request.access.base_urls,
            (std::vector<std::string>{"https://primary.example", "https://one.example", "file:///srv/two"}));
  EXPECT_EQ(request.start_base, 1u);
  EXPECT_EQ(request.limits.max_package_size, 1234u);
}

} // namespace
} // namespace quarzel
