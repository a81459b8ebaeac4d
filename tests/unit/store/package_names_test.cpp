#include "store/package_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarzel {
namespace {

const std::string SERIES = "1.2";
const std::string TAG = "linux_x86_64";

TEST(PackageNames, FileNameAndKey)
{
  EXPECT_EQ(package_file_name("1.2.27", TAG), "quarzel-1.2.27-linux_x86_64.zip");
  EXPECT_EQ(repository_key("1.2.27", SERIES, TAG), "1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip");
}

struct ReadCase
{
  std::string name;
  std::optional<std::string> file_version;
  std::optional<std::string> key_version;
};

// A name gives a version only when it is exactly the name built for that version: another
// platform's tag of the same length, another suffix, prefix or series gives none, wherever the
// version would have been cut from by position.
TEST(PackageNames, ReadsTheVersionOfExactNamesOnly)
{
  const std::vector<ReadCase> cases = {
      {"quarzel-1.2.27-linux_x86_64.zip", "1.2.27", std::nullopt},
      {"1.2/linux_x86_64/quarzel-1.2.27-linux_x86_64.zip", std::nullopt, "1.2.27"},
      {"1.2/linux_x86_64/quarzel-1.2.5-linux_x86_64.zip", std::nullopt, "1.2.5"},
      // The version is whatever stands between: whether it is a version string is the caller's test.
      {"quarzel-1.2.27-rc1-linux_x86_64.zip", "1.2.27-rc1", std::nullopt},
      {"quarzel--linux_x86_64.zip", "", std::nullopt},
      {"1.2/linux_x86_64/quarzel-../x-linux_x86_64.zip", std::nullopt, "../x"},
      {"quarzel-\xc3\xa9-linux_x86_64.zip", "\xc3\xa9", std::nullopt},
      // Other platforms, of the same tag length and of another.
      {"quarzel-2.0.1-darwin_arm64.zip", std::nullopt, std::nullopt},
      {"quarzel-2.0.10-windows_x86.zip", std::nullopt, std::nullopt},
      {"quarzel-1.2.27-linux_x86_641.zip", std::nullopt, std::nullopt},
      {"1.2/darwin_arm64/quarzel-2.0.1-darwin_arm64.zip", std::nullopt, std::nullopt},
      // Other suffixes and prefixes.
      {"quarzel-2.0.1-linux_x86_64.tar", std::nullopt, std::nullopt},
      {"quarzel-2.0.1-linux_x86_64.zip.signature", std::nullopt, std::nullopt},
      {"xxxxxxx-2.0.1-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"Quarzel-2.0.1-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"quarzel-2.0.1_linux_x86_64.zip", std::nullopt, std::nullopt},
      {"quarzel-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"quarzel-1.2.27.zip", std::nullopt, std::nullopt},
      {"1.2.27.zip", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // Keys of another series, another folder, or with a file name of another platform.
      {"1.3/linux_x86_64/quarzel-1.3.0-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"1.20/linux_x86_64/quarzel-1.20.0-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"1.2/linux_x86_64_v2/quarzel-2.0.1-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"1.2/linux_x86_64/sub/quarzel-2.0.1-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"1.2/linux_x86_64/quarzel-x/quarzel-2.0.1-linux_x86_64.zip", std::nullopt, "x/quarzel-2.0.1"},
      {"1.2/linux_x86_64/quarzel-2.0.1-darwin_arm64.zip", std::nullopt, std::nullopt},
      {"1.2linux_x86_64/quarzel-2.0.1-linux_x86_64.zip", std::nullopt, std::nullopt},
      {"/1.2/linux_x86_64/quarzel-2.0.1-linux_x86_64.zip", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(version_of_package_file(c.name, TAG), c.file_version);
    EXPECT_EQ(version_of_repository_key(c.name, SERIES, TAG), c.key_version);
  }
}

} // namespace
} // namespace quarzel
