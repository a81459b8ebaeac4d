#include "store/package_names.h"

#include "platform/errors.h"
#include "store/version_order.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarzel {
namespace {

using test::LogCapture;
using test::LogLine;

const std::string SERIES = "1.2";
const std::string TAG = "linux_x86_64";

TEST(PackageNames, FileNameAndKey)
{
  EXPECT_EQ(package_file_name("1.2.27", TAG), "quarzel-1.2.27-linux_x86_64.zip");
  EXPECT_EQ(repository_key("1.2.27", SERIES, TAG), "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip");
  // With this machine's own series and tag the names read back to their version.
  EXPECT_EQ(version_in_name(package_file_name("1.2.27")), "1.2.27");
  EXPECT_EQ(version_in_name(repository_key("1.2.27")), "1.2.27");
}

struct ExtractCase
{
  std::string name;
  std::string tag;
  std::string expected;
};

TEST(PackageNames, ExtractsTheVersionByPosition)
{
  const std::vector<ExtractCase> cases = {
      {"quarzel-1.2.27-linux_x86_64.zip", TAG, "1.2.27"},
      {"1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip", TAG, "1.2.27"},
      {"1.2/linux_x86_64/quarzel-1.2.5-linux_x86_64.zip", TAG, "1.2.5"},
      // Only lengths are used: a tag one longer leaves a hyphen, one shorter loses a digit.
      {"quarzel-1.2.27-darwin_x86_64.zip", TAG, "1.2.27-"},
      {"quarzel-1.2.27-linux_x86_64.zip", "linux_x86_641", "1.2.2"},
      // The end lies before the start.
      {"quarzel-1.2.27.zip", TAG, ""},
      // A negative end counts back from the end of the name.
      {"quarzel-abcd.zip", TAG, "abcd.zi"},
      {"1.2.27.zip", TAG, ""},
      // The series test is a plain prefix test.
      {"1.2-something", TAG, ""},
      // Positions count characters, not bytes.
      {"quarzel-1.2-linux_x86_6\xc3\xbc.zip", TAG, "1.2"},
      {"quarzel-\xc3\xa9-linux_x86_64.zip", TAG, "\xc3\xa9"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " with tag " + c.tag);
    EXPECT_EQ(version_in_name(c.name, SERIES, c.tag), c.expected);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(PackageNames, NameOfNeitherFormGivesZeroWithAWarning)
{
  for (const std::string name : {"1.3/linux_x86_64/quarzel-1.3.0-linux_x86_64.zip", "client.zip", ""}) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_EQ(version_in_name(name, SERIES, TAG), "0");
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{{"warning", "Invalid bootstrap version is found: " + name}}));
  }
}

TEST(PackageNames, ComparesTheExtractedVersionsNumerically)
{
  const auto cmp = [](const std::string& a, const std::string& b) {
    return compare_versions_in_names(a, b, SERIES, TAG);
  };
  EXPECT_LT(cmp("1.2/linux_x86_64/quarzel-1.2.5-linux_x86_64.zip",
                "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip"),
            0);
  EXPECT_EQ(cmp("quarzel-1.2.27-linux_x86_64.zip", "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip"), 0);
  EXPECT_LT(cmp("quarzel-1.2-linux_x86_64.zip", "quarzel-1.2.0-linux_x86_64.zip"), 0);
  EXPECT_EQ(cmp("quarzel-1.02-linux_x86_64.zip", "quarzel-1.2-linux_x86_64.zip"), 0);
  // A name of neither form compares as version 0.
  EXPECT_LT(cmp("client.zip", "quarzel-0.0.1-linux_x86_64.zip"), 0);
  EXPECT_EQ(cmp("client.zip", "quarzel-0-linux_x86_64.zip"), 0);
  // 27- from another platform's name fails only when the walk reaches it.
  EXPECT_LT(cmp("quarzel-1.2.27-darwin_x86_64.zip", "quarzel-1.3.0-linux_x86_64.zip"), 0);
  EXPECT_THROW(cmp("quarzel-1.2.27-darwin_x86_64.zip", "quarzel-1.2.26-linux_x86_64.zip"), Error);
}

TEST(PackageNames, SortsNamesNewestFirstKeepingEqualOnesInOrder)
{
  std::vector<std::string> names = {
      "1.2/linux_x86_64/quarzel-1.2.5-linux_x86_64.zip",
      "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip",
      "quarzel-1.2.9-linux_x86_64.zip",
      "1.2/linux_x86_64/quarzel-1.2.9-linux_x86_64.zip",
  };
  sort_newest_first(names, [](const std::string& a, const std::string& b) {
    return compare_versions_in_names(a, b, SERIES, TAG);
  });
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip",
                "quarzel-1.2.9-linux_x86_64.zip",
                "1.2/linux_x86_64/quarzel-1.2.9-linux_x86_64.zip",
                "1.2/linux_x86_64/quarzel-1.2.5-linux_x86_64.zip",
            }));
}

} // namespace
} // namespace quarzel
