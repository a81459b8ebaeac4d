#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quarzel {
namespace {

std::vector<std::string> args(std::initializer_list<std::string> rest)
{
  std::vector<std::string> argv{"quarzel"};
  argv.insert(argv.end(), rest);
  return argv;
}

TEST(CommandLine, FlagsAndValuesStandAnywhereAmongClientArguments)
{
  auto line = parse_command_line(args({"-h",
                                       "db",
                                       "--noup",
                                       "-e",
                                       "select 1",
                                       "-U",
                                       "--versions",
                                       "--bootstrap-version",
                                       "--verify-signature",
                                       "--proxy-host",
                                       "h",
                                       "--proxy-port=3128",
                                       "--proxy-user",
                                       "u",
                                       "--help"}));
  EXPECT_TRUE(line.noup);
  EXPECT_TRUE(line.upgrade);
  EXPECT_TRUE(line.versions);
  EXPECT_TRUE(line.bootstrap_version);
  EXPECT_TRUE(line.verify_signature);
  EXPECT_EQ(line.proxy_host, "h");
  EXPECT_EQ(line.proxy_port, "3128");
  EXPECT_EQ(line.proxy_user, "u");
  EXPECT_FALSE(line.version);
  EXPECT_FALSE(line.config);
  EXPECT_TRUE(line.option.empty());
}

TEST(CommandLine, VersionValueForms)
{
  struct Case
  {
    std::vector<std::string> argv;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {args({"-v", "1.2.3"}), "1.2.3"},
      {args({"-v1.2.3"}), "1.2.3"},
      {args({"--version", "1.2.3"}), "1.2.3"},
      {args({"--version=1.2.3"}), "1.2.3"},
      {args({"-v", "1.0", "--version", "2.0"}), "2.0"}, // last value wins
      {args({"-v", "1.0", "x", "-v"}), "1.0"},          // a value option standing last is not given
      {args({"-v"}), std::nullopt},
      {args({"-v", ""}), ""},
      {args({"--versions"}), std::nullopt},
      {args({"--version="}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    EXPECT_EQ(parse_command_line(c.argv).version, c.expected);
  }
}

TEST(CommandLine, OptionOverridesAreCollectedInOrder)
{
  auto line = parse_command_line(args({"-o", "a=1", "--option=b=2", "-oc=3", "x", "--option", "d=4", "-o"}));
  EXPECT_EQ(line.option, (std::vector<std::string>{"a=1", "b=2", "c=3", "d=4"}));
}

TEST(CommandLine, ConfigMustBeAnExistingReadableFile)
{
  const auto dir = std::filesystem::path(testing::TempDir()) / "command_line_config";
  std::filesystem::create_directories(dir);
  const auto file = dir / "options.cnf";
  std::ofstream(file) << "[options]\n";

  EXPECT_EQ(parse_command_line(args({"--config", file.string()})).config, file.string());
  EXPECT_EQ(parse_command_line(args({"--config=" + file.string()})).config, file.string());
  EXPECT_FALSE(parse_command_line(args({"--config", (dir / "missing").string()})).config);
  EXPECT_FALSE(parse_command_line(args({"--config", dir.string()})).config);
  EXPECT_FALSE(parse_command_line(args({"--config"})).config);
#ifndef _WIN32
  // Something that opens but is no options file is kept, for the options reader to refuse by
  // name; looking at it neither waits nor reads. (POSIX only: FIFOs and /dev/zero.)
  const auto fifo = dir / "fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(parse_command_line(args({"--config", fifo.string()})).config, fifo.string());
  EXPECT_EQ(parse_command_line(args({"--config", "/dev/zero"})).config, "/dev/zero");
#endif
}

TEST(CommandLine, PosVersionFindsWholeElementsOnly)
{
  EXPECT_EQ(version_option_position(args({"-v", "1"})), 1);
  EXPECT_EQ(version_option_position(args({"x", "--version", "1", "-v", "2"})), 4); // "-v" is looked for first
  EXPECT_EQ(version_option_position(args({"--version", "1"})), 1);
  EXPECT_EQ(version_option_position(args({"--version=1", "-v1"})), -1);
  EXPECT_EQ(version_option_position(args({})), -1);
}

TEST(CommandLine, RemovingThePinnedVersionKeepsEverythingElse)
{
  auto argv = args({"-h", "db", "-v", "1.2", "--version", "1.3", "-e"});
  remove_pinned_version_option(argv);
  EXPECT_EQ(argv, args({"-h", "db", "--version", "1.3", "-e"}));

  auto last = args({"a", "-v"});
  remove_pinned_version_option(last);
  EXPECT_EQ(last, args({"a"}));

  auto attached = args({"--version=1.2", "b"});
  remove_pinned_version_option(attached);
  EXPECT_EQ(attached, args({"--version=1.2", "b"}));
}

} // namespace
} // namespace quarzel
