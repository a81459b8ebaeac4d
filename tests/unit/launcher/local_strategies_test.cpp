/*
 * Checks how the launcher picks a client from the local store, either the newest valid version or
 * a pinned one, and what it reports when there is none. install() fills the store with version
 * directories, and context() packs the settings, the store and the optional pin into the argument
 * the strategies take. A strategy returns a Launch, which the tests open with std::get_if to see
 * whether it holds a RunClient or a FailLaunch.
 */
#include "launcher/local_strategies.h"

#include "common/constants.h"
#include "launcher/command_line.h"
#include "launcher/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace quarzel {
namespace {

namespace fs = std::filesystem;

// The local strategies decide without running anything: each case builds its own context, with a
// store in its own directory and no system install locations.
class LocalStrategiesTest : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
#ifdef _WIN32
    // A skip in SetUp returns from it and also keeps the test body from running, so no test sees
    // half-prepared settings.
    GTEST_SKIP() << "POSIX only: an installed client is runnable by its owner's execute bit";
#endif
    m_settings = compute_settings();
    m_settings.store = VersionStore(tmp() / "download");
    // Left in place, a client installed on the machine could be found and change the results.
    m_settings.install_locations.clear();
    fs::create_directories(m_settings.store.directory());
  }

  // The repository address is on the loopback interface, so a request made by mistake would not
  // leave the machine.
  Context context(std::optional<std::string> pinned = std::nullopt) const
  {
    return Context{
        m_settings,
        Options{},
        m_settings.store,
        RepositoryAccess{{"http://127.0.0.1:9/"}, "", "", false, std::nullopt, std::nullopt, std::nullopt},
        std::move(pinned),
        false,
        false,
        {"quarzel"}};
  }

  // A valid installation of `version`: the client, runnable by its owner, and the marker.
  void install(const std::string& version, bool valid = true) const
  {
    const fs::path dir = m_settings.store.directory() / version;
    fs::create_directories(dir);
    const fs::path client = dir / QUARZEL_EXECUTABLE;
    std::ofstream(client) << "#!/bin/sh\n";
    // A file created through ofstream has no execute bit, so it has to be added here for the
    // client to count as runnable.
    fs::permissions(client, fs::perms::owner_all);
    if (valid) {
      std::ofstream(dir / "ok");
    }
  }

  Settings m_settings;
};

TEST_F(LocalStrategiesTest, LatestLocalRunsTheNewestValidVersion)
{
  install("1.2.3");
  install("1.2.10");
  // The highest number but without the marker, so it must be passed over. Of the other two, 1.2.10
  // wins because 10 is greater than 3 as a number; compared as text, 1.2.3 would come last and
  // win.
  install("1.2.11", false);
  const std::vector<std::string> argv{"quarzel", "-x", "y"};
  const Context ctx = context();
  const Launch launch = run_newest_installed(ctx, ctx.store.find());
  const auto* run = std::get_if<RunClient>(&launch);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->version, "1.2.10");
  // With false the arguments pass through unchanged; with true, as in the pinned test below, -v
  // and its value are dropped.
  EXPECT_EQ(client_arguments(argv, false), argv);
  EXPECT_FALSE(run->download);
  EXPECT_FALSE(run->not_runnable); // found runnable: nothing comes first
}

TEST_F(LocalStrategiesTest, StrategiesFailWithTheirMessageWhenNothingIsInstalled)
{
  const std::string dir = m_settings.store.directory().string();
  struct Case
  {
    const char* name;
    std::optional<std::string> pinned;
    std::string message;
  };
  const Case cases[] = {
      {"latest",
       std::nullopt,
       "Quarzel was not found in " + dir +
           ". Use quarzel --upgrade to download latest Quarzel, or use the quarzel --upgrade -v to "
           "download a specific Quarzel version."},
      {"pinned",
       "1.2.3",
       "The specified version 1.2.3 doesn't exists. You have to enable auto upgrade to download at least "
       "one version of quarzel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context ctx = context(c.pinned);
    const Launch launch =
        c.pinned ? run_pinned_installed(ctx, *c.pinned) : run_newest_installed(ctx, ctx.store.find());
    const auto* failure = std::get_if<FailLaunch>(&launch);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, c.message);
  }
}

TEST_F(LocalStrategiesTest, PinnedVersionRunsWithoutThePinnedVersionOption)
{
  install("1.2.3");
  // A newer valid version is present, so the result shows that the pin decides and not the order
  // of versions.
  install("1.2.4");
  const Launch launch = run_pinned_installed(context("1.2.3"), "1.2.3");
  const auto* run = std::get_if<RunClient>(&launch);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->version, "1.2.3");
  EXPECT_EQ(client_arguments({"quarzel", "-v", "1.2.3", "--flag"}, true),
            (std::vector<std::string>{"quarzel", "--flag"}));
}

} // namespace
} // namespace quarzel
