#include "common/constants.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

TEST(Constants, PlatformTagLowersTheSystemAndKeepsTheMachine)
{
  EXPECT_EQ(platform_tag("Linux", "x86_64"), "linux_x86_64");
  EXPECT_EQ(platform_tag("Windows", "AMD64"), "windows_x86_64");
  EXPECT_EQ(platform_tag("Darwin", "arm64"), "darwin_arm64");
  EXPECT_EQ(platform_tag("Linux", "AARCH64"), "linux_AARCH64");
  EXPECT_EQ(platform_tag("Linux", "amd64"), "linux_amd64");
}

TEST(Constants, VersionsSkipAbsentComponents)
{
  EXPECT_EQ(full_version({"1", "2", "27", std::nullopt}), "1.2.27");
  EXPECT_EQ(full_version({"1", "2", std::nullopt, "4"}), "1.2.4");
  EXPECT_EQ(full_version({"1", "2", "0", std::nullopt}), "1.2.0");
  EXPECT_EQ(full_version({"1", "2", "rc1", std::nullopt}), "1.2.rc1");
  EXPECT_EQ(series_version({"1", "2", "27", "3"}), "1.2");
}

// The build's version components, as the bootstrap names itself.
TEST(Constants, BootstrapVersionComesFromTheBuild)
{
  EXPECT_EQ(BOOTSTRAP_VERSION(), "1.2");
  EXPECT_EQ(BOOTSTRAP_FULL_VERSION(), "1.2.0");
}

} // namespace
} // namespace quarzel
