#include "common/options.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quarzel {
namespace {

class OptionsReading : public test::TempDirTest
{
protected:
  std::filesystem::path write(const std::string& name, const std::string& text)
  {
    const auto path = tmp() / name;
    std::ofstream(path) << text;
    return path;
  }

  std::string failure_of(const std::vector<std::filesystem::path>& files,
                         const std::optional<std::filesystem::path>& config,
                         const std::vector<std::string>& overrides)
  {
    const auto loaded = initialize_options_from(files, config, overrides);
    return loaded ? "" : loaded.error();
  }
};

TEST_F(OptionsReading, DefaultsWhenNothingIsGiven)
{
  auto [options, files] = *initialize_options_from({tmp() / "absent.cnf"}, std::nullopt, {});
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(options.log_bootstrap_file, "~/.quarzel/log_bootstrap");
  EXPECT_EQ(options.log_level, "INFO");
  EXPECT_FALSE(options.noup);
  EXPECT_EQ(options.version, std::nullopt);
  EXPECT_EQ(options.max_package_size, 1073741824u);
  EXPECT_EQ(DEFAULT_MAX_PACKAGE_SIZE, 1073741824u);
  EXPECT_EQ(options.s3_endpoint_host, "s3.us-west-2.amazonaws.com");
  EXPECT_EQ(options.s3_endpoint_url, "https://s3-us-west-2.amazonaws.com");
  EXPECT_TRUE(options.repository_mirror_urls.empty());
  EXPECT_FALSE(options.release_manifest_required);
}

TEST_F(OptionsReading, ReleaseManifestIsRequiredOnlyWhenSaidSo)
{
  for (const auto& [text, required] : {std::pair{"required", true}, std::pair{"if-offered", false}}) {
    SCOPED_TRACE(text);
    auto loaded = initialize_options_from({}, std::nullopt, {std::string("release_manifest=") + text});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->options.release_manifest_required, required);
  }
}

TEST_F(OptionsReading, LaterSourcesOverrideEarlierOnes)
{
  const auto package_file = write("package.cnf", "[options]\nlog_level = ERROR\nnoup = yes\nversion = 1.0\n");
  const auto user_file =
      write("user.cnf", "[client]\nversion = 9\n[options]\nlog_level = warning\nunknown = 1\n");
  const auto config = write("config.cnf", "# comment\n; comment\n[Options]\nLOG_LEVEL = Info\nnoup = OFF\n");
  auto [options, files] = *initialize_options_from(
      {package_file, user_file}, config, {"log_level=DEBUG", " version = 2.0 ", "a=b"});
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(options.log_level, "DEBUG");
  EXPECT_FALSE(options.noup);
  EXPECT_EQ(options.version, "2.0");
}

TEST_F(OptionsReading, EachValueNamesTheLastSourceThatSetIt)
{
  const auto package_file = write("package.cnf", "[options]\nlog_level = ERROR\nnoup = yes\n");
  const auto config = write("config.cnf", "[client]\nnoup = 1\n\n[options]\n  NOUP = no\nversion = 1.0\n");
  OptionSources sources;
  const Options options =
      initialize_options_from(
          {package_file}, config, {"version=2.0", "unknown=1", "max_package_size = 0012"}, &sources)
          ->options;
  // Each value's text as written stays beside its source: the status shows it, not the value read.
  const OptionSources expected{{"log_level", {package_file.string() + ":2", "ERROR"}},
                               {"noup", {config.string() + ":5", "no"}},
                               {"version", {"-o", "2.0"}},
                               {"max_package_size", {"-o", "0012"}}};
  EXPECT_EQ(sources, expected);
  EXPECT_FALSE(options.noup);
  EXPECT_EQ(options.max_package_size, 12u);
}

TEST_F(OptionsReading, OverrideSplitsAtTheFirstEquals)
{
  auto [options, files] = *initialize_options_from({}, std::nullopt, {"repository_base_url=http://h/?a=b"});
  EXPECT_EQ(options.repository_base_url, "http://h/?a=b");
}

TEST_F(OptionsReading, FailuresNameTheFileAndLineOrTheOverride)
{
  const auto syntax = write("syntax.cnf", "[options]\nlog_level = DEBUG\nnot ini at all\n");
  const auto bad_level = write("level.cnf", "[options]\n\nlog_level = LOUD\n");
  const auto bad_noup = write("noup.cnf", "[options]\nnoup = perhaps\n");
  struct Case
  {
    std::vector<std::filesystem::path> files;
    std::optional<std::filesystem::path> config;
    std::vector<std::string> overrides;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{syntax}, std::nullopt, {}, syntax.string() + ":3"},
      {{}, syntax, {}, syntax.string() + ":3"},
      {{bad_level}, std::nullopt, {}, bad_level.string() + ":3"},
      {{bad_noup}, std::nullopt, {}, bad_noup.string() + ":2"},
      {{}, std::nullopt, {"log_level"}, "-o log_level"},
      {{}, std::nullopt, {"log_level=verbose"}, "log_level"},
      {{}, std::nullopt, {"max_package_size=-1"}, "max_package_size"},
      {{}, std::nullopt, {"noup=2"}, "noup"},
      {{}, std::nullopt, {"release_manifest=Required"}, "release_manifest must be if-offered or required"},
      {{},
       std::nullopt,
       {"repository_mirror_urls=https://a.example mirror.example"},
       "repository_mirror_urls"},
      {{tmp()}, std::nullopt, {}, tmp().string()},
      {{}, write("bracket.cnf", "[options]\nlog_level = INFO\n[client\n"), {}, "bracket.cnf:3"},
      {{}, write("empty_key.cnf", "[options]\nlog_level = INFO\n = DEBUG\n"), {}, "empty_key.cnf:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto failure = failure_of(c.files, c.config, c.overrides);
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
  }
}

TEST_F(OptionsReading, LongLinesAreReadWholeAndCommentsNeverSetAnything)
{
  // Each long line holds 199 bytes before its last setting-like text: a reader with a 200-byte
  // line buffer would take that text for a line of its own.
  const std::string filler(197, 'x');
  const std::string default_url = Options().repository_base_url;
  const std::string long_version = "1.2." + std::string(300, '7');
  struct Case
  {
    std::string label;
    std::string text;
    std::string url;
    std::string version;
  };
  const std::vector<Case> cases{
      {"long comment ending in a setting",
       "[options]\nrepository_base_url = http://here/\n# " + filler +
           "repository_base_url = http://elsewhere/\n",
       "http://here/",
       ""},
      {"long indented comment below a key",
       "[options]\nrepository_base_url = http://here/\n    ; " + filler.substr(4) + "version = 9\n",
       "http://here/",
       ""},
      {"long value", "[options]\nversion = " + long_version + "\n", default_url, long_version},
      {"long value of a client key",
       "[options]\nprompt = " + filler.substr(7) + "version = 9\n",
       default_url,
       ""},
      {"inline comment",
       "[options]\nrepository_base_url = http://here/ ; " + filler + "\n",
       "http://here/",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto options = initialize_options_from({}, write("long.cnf", c.text), {})->options;
    EXPECT_EQ(options.repository_base_url, c.url);
    EXPECT_EQ(options.version.value_or(""), c.version);
  }
}

TEST_F(OptionsReading, KeysIndentedAlikeAreReadAndOnlyADeeperLineContinuesOne)
{
  const auto alike = write("alike.cnf", "[options]\n  log_level = DEBUG\n  noup = true\n");
  const auto options = initialize_options_from({}, alike, {})->options;
  EXPECT_EQ(options.log_level, "DEBUG");
  EXPECT_TRUE(options.noup);

  const auto continued = write("continued.cnf", "[options]\n  log_level = DEBUG\n    noup = true\n");
  const auto failure = failure_of({}, continued, {});
  EXPECT_NE(failure.find(continued.string() + ":3: "), std::string::npos) << failure;
  EXPECT_NE(failure.find("log_level"), std::string::npos) << failure;
  const auto client = write("client.cnf", "[options]\nprompt = a\n  b\n[client]\nlog_level = x\n  y\n");
  EXPECT_EQ(failure_of({}, client, {}), "");
}

// The version names a version directory of the store: the store's own files ("downloadlck") or a
// path must never be one. What is wrong is shown escaped.
TEST_F(OptionsReading, TheVersionMustBeAVersionString)
{
  const std::vector<std::pair<std::string, std::string>> bad{
      {"downloadlck", "downloadlck"},
      {"autoupgrade", "autoupgrade"},
      {"1..2", "1..2"},
      {"../x", "../x"},
      {"1.2.", "1.2."},
      {"v1.2", "v1.2"},
      {"1.2\x1b[2J", "1.2\\x1b[2J"},
      {"1.2\xc2\x9b", "1.2\\u009b"},
  };
  const std::string form = "version must be a version (digits separated by dots, such as 1.2.27), not \"";
  for (const auto& [value, shown] : bad) {
    SCOPED_TRACE(value);
    const auto file = write("version.cnf", "[options]\nversion = " + value + "\n");
    EXPECT_EQ(failure_of({file}, std::nullopt, {}), file.string() + ":2: " + form + shown + "\"");
    EXPECT_EQ(failure_of({}, std::nullopt, {"version=" + value}),
              "-o version=" + shown + ": " + form + shown + "\"");
  }
  for (const std::string good : {"", "1", "1.2.27", "01.2"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(failure_of({}, std::nullopt, {"version=" + good}), "");
  }
}

TEST_F(OptionsReading, ValuesEchoedInFailuresAreShownEscaped)
{
  EXPECT_EQ(failure_of({}, std::nullopt, {"log_level=\x1b]0;x\x07"}),
            "-o log_level=\\x1b]0;x\\x07: log_level must be DEBUG, INFO, WARNING, ERROR or CRITICAL, not "
            "\"\\x1b]0;x\\x07\"");
  EXPECT_EQ(failure_of({},
                       std::nullopt,
                       {"\x9b"
                        "2J"}),
            "-o \\x9b2J: an option override must have the form key=value");
}

// Whatever stands at an options file's path, the reading ends at once: anything but a regular
// file of at most MAX_OPTIONS_FILE_SIZE bytes is refused by name, from every source.
TEST_F(OptionsReading, OnlyARegularFileOfBoundedSizeIsRead)
{
  const std::string setting = "[options]\nlog_level = DEBUG\n#";
  const auto full = tmp() / "full.cnf";
  test::write_bytes(full, setting + std::string(MAX_OPTIONS_FILE_SIZE - setting.size(), 'x'));
  ASSERT_EQ(std::filesystem::file_size(full), MAX_OPTIONS_FILE_SIZE);
  EXPECT_EQ(initialize_options_from({full}, std::nullopt, {})->options.log_level, "DEBUG");

  struct Case
  {
    std::string label;
    std::filesystem::path path;
    std::string says;
  };
  std::vector<Case> cases{
      {"a byte too many",
       write("over.cnf", std::string(MAX_OPTIONS_FILE_SIZE + 1, '#')),
       "larger than 1 MiB"},
      {"a directory", tmp(), "is a directory"},
  };
#ifndef _WIN32
  // POSIX only: a Windows file system holds no FIFOs, and Wine hides links from std::filesystem.
  const auto fifo = tmp() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({"a FIFO", fifo, "is not a regular file"});
  const auto zero = tmp() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  cases.push_back({"a link to an endless device", zero, "is not a regular file"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& failure : {failure_of({c.path}, std::nullopt, {}), failure_of({}, c.path, {})}) {
      EXPECT_TRUE(failure.starts_with(c.path.string() + ": ")) << failure;
      EXPECT_NE(failure.find(c.says), std::string::npos) << failure;
    }
  }
}

TEST_F(OptionsReading, ClientKeysWithAnyValueAreIgnored)
{
  const auto shared =
      write("shared.cnf", "[options]\ncolor = sometimes\ntimeout = x\n[connections]\nlog_level = LOUD\n");
  EXPECT_EQ(failure_of({shared}, std::nullopt, {"color=???"}), "");
}

// Mirrors are URLs separated by white space, each with its scheme; none at all is fine.
TEST(MirrorUrls, EachMustBeginWithItsScheme)
{
  const std::vector<std::pair<std::string, bool>> cases{
      {"", true},
      {"   ", true},
      {"https://a.example/q", true},
      {"https://a.example/q \t http://u:p@b.example:8080  file:///srv/quarzel\n", true},
      {"file:///C:/share", true},
      {"a.example/q", false},
      {"https://a.example/q b.example", false},
      {"://a.example", false},
      {"1http://a.example", false},
      {"http:/a.example", false},
  };
  for (const auto& [value, accepted] : cases) {
    SCOPED_TRACE(value);
    const std::string override_text = std::string(OPTION_REPOSITORY_MIRROR_URLS) + "=" + value;
    EXPECT_EQ(initialize_options_from({}, std::nullopt, {override_text}).has_value(), accepted);
  }
}

} // namespace
} // namespace quarzel
