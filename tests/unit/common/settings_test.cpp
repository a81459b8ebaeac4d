#include "common/settings.h"

#include "common/constants.h"
#include "common/version_pattern.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

TEST(Settings, PlatformTagLowersTheSystemAndKeepsTheMachine)
{
  EXPECT_EQ(platform_tag("Linux", "x86_64"), "linux_x86_64");
  EXPECT_EQ(platform_tag("Windows", "AMD64"), "windows_x86_64");
  EXPECT_EQ(platform_tag("Darwin", "arm64"), "darwin_arm64");
  EXPECT_EQ(platform_tag("Linux", "AARCH64"), "linux_AARCH64");
  EXPECT_EQ(platform_tag("Linux", "amd64"), "linux_amd64");
}

TEST(Settings, VersionsSkipAbsentComponents)
{
  EXPECT_EQ(full_version({"1", "2", "27", std::nullopt}), "1.2.27");
  EXPECT_EQ(full_version({"1", "2", std::nullopt, "4"}), "1.2.4");
  EXPECT_EQ(full_version({"1", "2", "0", std::nullopt}), "1.2.0");
  EXPECT_EQ(full_version({"1", "2", "rc1", std::nullopt}), "1.2.rc1");
  EXPECT_EQ(series_version({"1", "2", "27", "3"}), "1.2");
}

TEST(Settings, DownloadDirectoryComesFromItsVariableThenWorkspaceThenHome)
{
#ifdef _WIN32
  test::ScopedEnv home("USERPROFILE", "/home/someone");
#else
  test::ScopedEnv home("HOME", "/home/someone");
#endif
  {
    test::ScopedEnv workspace("WORKSPACE", nullptr);
    test::ScopedEnv dir("QUARZEL_DOWNLOAD_DIR", nullptr);
    const auto s = compute_settings();
    EXPECT_EQ(s.QUARZEL_HOME, std::filesystem::path("/home/someone") / ".quarzel");
    EXPECT_EQ(s.QUARZEL_DOWNLOAD_DIR, std::filesystem::path("/home/someone") / ".quarzel");
    EXPECT_EQ(s.QUARZEL_AUTO_UPGRADE_STATUS,
              std::filesystem::path("/home/someone") / ".quarzel" / "autoupgrade");
  }
  {
    test::ScopedEnv workspace("WORKSPACE", "");
    test::ScopedEnv dir("QUARZEL_DOWNLOAD_DIR", nullptr);
    EXPECT_EQ(compute_settings().QUARZEL_DOWNLOAD_DIR, ".quarzel");
  }
  {
    test::ScopedEnv workspace("WORKSPACE", "/ws");
    test::ScopedEnv dir("QUARZEL_DOWNLOAD_DIR", "/data/q");
    const auto s = compute_settings();
    EXPECT_EQ(s.QUARZEL_HOME, std::filesystem::path("/ws") / ".quarzel");
    EXPECT_EQ(s.QUARZEL_DOWNLOAD_DIR, "/data/q");
    EXPECT_EQ(s.QUARZEL_AUTO_UPGRADE_STATUS, std::filesystem::path("/data/q") / "autoupgrade");
  }
}

TEST(Settings, FixedValues)
{
  const std::vector<std::pair<std::string, std::string>> headers(NO_CACHE_HEADERS.begin(),
                                                                 NO_CACHE_HEADERS.end());
  EXPECT_EQ(headers,
            (std::vector<std::pair<std::string, std::string>>{{"Cache-Control", "no-cache"},
                                                              {"Pragma", "no-cache"}}));
  EXPECT_EQ(NUMBER_OF_OLD_QUARZELS, 5);
  EXPECT_EQ(std::string(COMPONENT_NAME_PREFIX), "quarzel-");
  EXPECT_EQ(std::string(ZIP_SUFFIX), ".zip");
#ifdef _WIN32
  EXPECT_EQ(std::string(QUARZEL_EXECUTABLE), "quarzel.exe");
#else
  EXPECT_EQ(std::string(QUARZEL_EXECUTABLE), "quarzel");
#endif
  EXPECT_EQ(BOOTSTRAP_VERSION(), "1.2");
  EXPECT_EQ(BOOTSTRAP_FULL_VERSION(), "1.2.0");
  for (const char* name : {"1", "1.2.27", "01.2"}) {
    EXPECT_TRUE(VersionPattern::full_match(name)) << name;
  }
  for (const char* name : {"1..2", "1.2.", ".1", "1.2-beta", "1.2 ", "", "1.", "١"}) {
    EXPECT_FALSE(VersionPattern::full_match(name)) << name;
  }
}

} // namespace
} // namespace quarzel
