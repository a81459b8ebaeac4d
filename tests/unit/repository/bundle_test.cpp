#include "repository/bundle.h"

#include "repository/repository_fixture.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

using test::package_name;

// The index lists the packages of this platform whose version any client can sort; the rest of the
// folder (signatures, a partial download, a stray file, another platform's package) is left out.
TEST(BundleIndexNames, ListsThisPlatformsPackagesNewestFirst)
{
  const std::vector<std::string> names{
      package_name("1.2.5"),
      package_name("1.2.5") + ".signature",
      package_name("1.2.27"),
      "." + package_name("1.2.30") + ".downloading",
      package_name("1.2.9"),
      "index.json",
      "quarzel-1.2.40-other_platform.zip",
      package_name("1.2.x"),
      package_name(""),
      package_name("1.2..3"),
      "quarzel-.zip",
  };
  EXPECT_EQ(bundle_index_names(names),
            (std::vector<std::string>{package_name("1.2.27"), package_name("1.2.9"), package_name("1.2.5")}));
  EXPECT_EQ(bundle_index_names({}), std::vector<std::string>());
}

} // namespace
} // namespace quarzel
