/*
 * Checks how the launcher reads its own options out of a command line that also carries the
 * client's arguments, and how the option naming a pinned version is located and taken out again.
 * Every argument vector is built by args(), and parse_command_line turns it into flags, optional
 * values and collected lists. version_option_position and remove_pinned_version_option work on the
 * same kind of vector, the second one changing it in place. The tests share no state, and only the
 * config test touches the file system.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quarzel {
namespace {

// Puts the program name at index 0, so the first real argument is at index 1 and the positions
// expected further down count from there.
std::vector<std::string> args(std::initializer_list<std::string> rest)
{
  std::vector<std::string> argv{"quarzel"};
  argv.insert(argv.end(), rest);
  return argv;
}

TEST(CommandLine, FlagsAndValuesStandAnywhereAmongClientArguments)
{
  // The client's words, such as db and "select 1", stand between the launcher's options to show
  // that they do not end the scan. Proxy values come both as the next word and attached with an
  // equals sign.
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
  // --versions and --bootstrap-version were given, and neither may be taken for --version: a long
  // option name has to match as a whole.
  EXPECT_FALSE(line.version);
  EXPECT_FALSE(line.config);
  EXPECT_TRUE(line.option.empty());
}

TEST(CommandLine, VersionValueForms)
{
  struct Case
  {
    std::vector<std::string> argv;
    // No value means the option counts as not given. That differs from an empty string, which is
    // what -v followed by "" and a bare --version= produce.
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
  // Mixes separate and attached values for both spellings, with the client word x in between. The
  // final -o has nothing after it and adds no entry, so five options give four values.
  auto line = parse_command_line(args({"-o", "a=1", "--option=b=2", "-oc=3", "x", "--option", "d=4", "-o"}));
  EXPECT_EQ(line.option, (std::vector<std::string>{"a=1", "b=2", "c=3", "d=4"}));
}

TEST(CommandLine, ConfigMustBeAnExistingReadableFile)
{
  const auto dir = std::filesystem::path(testing::TempDir()) / "command_line_config";
  std::filesystem::create_directories(dir);
  const auto file = dir / "options.cnf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the parser looks at it.
  std::ofstream(file) << "[options]\n";

  EXPECT_EQ(parse_command_line(args({"--config", file.string()})).config, file.string());
  EXPECT_EQ(parse_command_line(args({"--config=" + file.string()})).config, file.string());
  // A missing file, a directory and an option without a value all leave config unset; the result
  // does not tell them apart.
  EXPECT_FALSE(parse_command_line(args({"--config", (dir / "missing").string()})).config);
  EXPECT_FALSE(parse_command_line(args({"--config", dir.string()})).config);
  EXPECT_FALSE(parse_command_line(args({"--config"})).config);
#ifndef _WIN32
  // Something that opens but is no options file is kept, for the options reader to refuse by
  // name; looking at it neither waits nor reads. (POSIX only: FIFOs and /dev/zero.)
  const auto fifo = dir / "fifo";
  // mkfifo fails when the name is taken, and this directory has a fixed name, so a FIFO left by an
  // earlier run has to go first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading blocks while it has no writer, and /dev/zero never reaches an end,
  // so a parser that waited or read to the end would hang here.
  EXPECT_EQ(parse_command_line(args({"--config", fifo.string()})).config, fifo.string());
  EXPECT_EQ(parse_command_line(args({"--config", "/dev/zero"})).config, "/dev/zero");
#endif
}

TEST(CommandLine, PinnedVersionIsFoundAndRemovedInEveryForm)
{
  struct Case
  {
    std::vector<std::string> argv;
    // Index of the option itself, not of its value, with the program name at 0; -1 when neither
    // form is present.
    int position;
    std::vector<std::string> removed;
  };
  // In the second case the vector is quarzel, -h, db, -v, so the position is 3. Indexes 3 and 4
  // go, and the later --version 1.3 stays, because one call removes one occurrence.
  const std::vector<Case> cases{
      {args({"-v", "1"}), 1, args({})},
      {args({"-h", "db", "-v", "1.2", "--version", "1.3", "-e"}),
       3,
       args({"-h", "db", "--version", "1.3", "-e"})},
      // The short form is looked for first, whatever stands before it.
      {args({"x", "--version", "1", "-v", "2"}), 4, args({"x", "--version", "1"})},
      {args({"--version", "1", "y"}), 1, args({"y"})},
      // A value attached to its option goes with it, and nothing after it.
      {args({"--version=1.2", "b"}), 1, args({"b"})},
      {args({"a", "-v1.2", "b"}), 2, args({"a", "b"})},
      {args({"--version=1", "-v1"}), 2, args({"--version=1"})},
      {args({"--version=", "x"}), 1, args({"x"})},
      // An option standing last goes alone.
      {args({"a", "-v"}), 2, args({"a"})},
      // Neither option: --versions and the client's own arguments stay.
      {args({"--versions", "--version-x", "-V1"}), -1, args({"--versions", "--version-x", "-V1"})},
      {args({}), -1, args({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    EXPECT_EQ(version_option_position(c.argv), c.position);
    // Removal edits its argument, and the cases are const, so it works on a copy.
    auto removed = c.argv;
    remove_pinned_version_option(removed);
    EXPECT_EQ(removed, c.removed);
  }
}

TEST(CommandLine, BootstrapPrefixOptionsAreTheBootstrapsOwn)
{
  const auto line = parse_command_line(args({"--bootstrap-help",
                                             "--bootstrap-helpx",
                                             "-o",
                                             "--bootstrap-value",
                                             "--bootstrap-version=1",
                                             "--boot"}));
  EXPECT_TRUE(line.bootstrap_help);
  // --bootstrap-version is a plain flag: with =1 attached it is not set, and the whole word is
  // listed as unknown instead.
  EXPECT_FALSE(line.bootstrap_version);
  // What follows -o is its value, not an option.
  EXPECT_EQ(line.option, (std::vector<std::string>{"--bootstrap-value"}));
  EXPECT_EQ(line.unknown_bootstrap_options,
            (std::vector<std::string>{"--bootstrap-helpx", "--bootstrap-version=1"}));
  // --bootstrap-bundle does accept an attached value, unlike the flag above, so neither word is
  // reported.
  EXPECT_TRUE(parse_command_line(args({"--bootstrap-bundle=dir", "--bootstrap-status"}))
                  .unknown_bootstrap_options.empty());
  // Vector equality compares order as well as content, so adding or moving a name changes this
  // expectation too.
  EXPECT_EQ(bootstrap_option_names(),
            (std::vector<std::string>{
                "--bootstrap-version", "--bootstrap-status", "--bootstrap-bundle", "--bootstrap-help"}));
}

} // namespace
} // namespace quarzel
