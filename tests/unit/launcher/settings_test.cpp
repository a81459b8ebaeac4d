/*
 * Checks how environment variables decide the launcher's home and download directories. The
 * ScopedEnv objects apply until their block ends, so each block calls compute_settings while its
 * own are alive.
 */
#include "launcher/settings.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

namespace quarzel {
namespace {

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
    EXPECT_EQ(s.home, std::filesystem::path("/home/someone") / ".quarzel");
    EXPECT_EQ(s.store.directory(), std::filesystem::path("/home/someone") / ".quarzel");
    EXPECT_EQ(s.store.status_file(), std::filesystem::path("/home/someone") / ".quarzel" / "autoupgrade");
  }
  {
    // An empty WORKSPACE still takes precedence over the user's home, and joining it with .quarzel
    // leaves a relative path.
    test::ScopedEnv workspace("WORKSPACE", "");
    test::ScopedEnv dir("QUARZEL_DOWNLOAD_DIR", nullptr);
    EXPECT_EQ(compute_settings().store.directory(), ".quarzel");
  }
  {
    test::ScopedEnv workspace("WORKSPACE", "/ws");
    test::ScopedEnv dir("QUARZEL_DOWNLOAD_DIR", "/data/q");
    const auto s = compute_settings();
    // QUARZEL_DOWNLOAD_DIR moves the store and its status file only; home still follows WORKSPACE.
    EXPECT_EQ(s.home, std::filesystem::path("/ws") / ".quarzel");
    EXPECT_EQ(s.store.directory(), "/data/q");
    EXPECT_EQ(s.store.status_file(), std::filesystem::path("/data/q") / "autoupgrade");
  }
}

} // namespace
} // namespace quarzel
