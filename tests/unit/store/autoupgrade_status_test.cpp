#include "store/autoupgrade_status.h"

#include "common/constants.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using test::LogCapture;
using test::LogLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double W = 1'700'000'000.0; // a recorded check time

class AutoupgradeStatus : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    status = tmp() / "autoupgrade";
  }
  void install_a_version()
  {
    fs::create_directory(tmp() / "1.2.3");
    test::write_bytes(tmp() / "1.2.3" / QUARZEL_EXECUTABLE, "");
    fs::permissions(tmp() / "1.2.3" / QUARZEL_EXECUTABLE, fs::perms::owner_all);
    test::write_bytes(tmp() / "1.2.3" / "ok", "");
  }

  static std::string with_value(const std::string& json_value)
  {
    return "{\"last_upgrade_check\": " + json_value + "}";
  }

  // A recent, valid record followed by white space up to `size` bytes.
  static std::string padded_to(std::size_t size)
  {
    const std::string text = with_value("1700000000.0");
    return text + std::string(size - text.size(), ' ');
  }

  fs::path status;
};

struct CheckCase
{
  std::string content;
  double now;
  bool look;
  bool deleted;
};

TEST_F(AutoupgradeStatus, DecidesFromTheFileContent)
{
  const std::vector<CheckCase> cases = {
      // Unreadable, not JSON, or not an object at the top level.
      {"", W, true, true},
      {"{\"last_upgrade_check\": 17000", W, true, true},
      {"[1700000000]", W, true, true},
      {"1700000000", W, true, true},
      {"{\"last_upgrade_check\": 1700000000, \"x\": \"\xff\"}", W, true, true},
      {"{\"last_upgrade_check\": NaN}", W, true, true},
      {padded_to(64 * 1024 + 1), W, true, true}, // no status file we wrote is near this size
      // Absent or empty values.
      {"{}", W, true, true},
      {"{\"other\": 1700000000}", W, true, true},
      {with_value("null"), W, true, true},
      {with_value("false"), W, true, true},
      {with_value("0"), W, true, true},
      {with_value("0.0"), W, true, true},
      {with_value("-0.0"), W, true, true},
      {with_value("\"\""), W, true, true},
      {with_value("[]"), W, true, true},
      {with_value("{}"), W, true, true},
      // Values that cannot be converted to whole seconds.
      {with_value("\"1700000000.5\""), W, true, true},
      {with_value("\"17e8\""), W, true, true},
      {with_value("\" \""), W, true, true},
      {with_value("\"-\""), W, true, true},
      {with_value("\"1_700\""), W, true, true},
      {with_value("\"0x10\""), W, true, true},
      {with_value("[1700000000]"), W, true, true},
      {with_value("{\"a\": 1}"), W, true, true},
      // The hour boundary: look only once more than 3600 seconds have passed.
      {with_value("1700000000.0"), W, false, false},
      {with_value("1700000000.0"), W + 3600, false, false},
      {with_value("1700000000.0"), W + 3600.001, true, false},
      {with_value("1700000000"), W + 3600, false, false},
      {with_value("1700000000.9"), W + 3600.5, true, false}, // cut toward zero first
      {with_value("-5.5"), -5 + 3600.5, true, false},
      {with_value("-5.5"), -5 + 3600.0, false, false},
      {"{\"x\": [1], \"last_upgrade_check\": 1700000000.0, \"y\": null}", W + 3600, false, false},
      {" " + with_value("1700000000.0") + "\n", W + 3600, false, false},
      {padded_to(64 * 1024), W, false, false},
      // Strings holding a whole number, and true.
      {with_value("\"1700000000\""), W + 3600, false, false},
      {with_value("\" \\t+001700000000 \\n\""), W + 3600, false, false},
      {with_value("\"-3\""), 3598.0, true, false},
      {with_value("\"0\""), 3600.5, true, false},
      {with_value("true"), 3601.5, true, false},
      {with_value("true"), 3601.0, false, false},
      // A time ahead of the clock counts up to a day ahead; further, it is no check (a wrong clock
      // once, or a hand edit, would hold back every check until that date), and goes.
      {with_value("1700086400.0"), W, false, false},
      {with_value("1700086401.0"), W, true, true},
      {with_value("1700100000.0"), W + 3600, true, true},
      // Values far out of any clock's range.
      {with_value("1e300"), W, true, true},
      {with_value("-1e300"), W, true, false},
      {with_value("18446744073709551615"), W, true, true},
      {with_value("\"123456789012345678901234567890\""), W, true, true},
      {with_value("\"-123456789012345678901234567890\""), W, true, false},
  };
  install_a_version();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " at " + std::to_string(c.now));
    test::write_bytes(status, c.content);
    EXPECT_EQ(may_check_repository_now(false, false, c.now, status).due, c.look);
    EXPECT_EQ(!fs::exists(status), c.deleted);
    if (!c.deleted) {
      EXPECT_EQ(test::read_bytes(status), c.content);
    }
  }
}

TEST_F(AutoupgradeStatus, MissingFileMeansLookAndNothingElse)
{
  install_a_version();
  LogCapture log;
  EXPECT_TRUE(may_check_repository_now(false, false, W, status).due);
  EXPECT_TRUE(may_check_repository_now(true, false, W, status).due);
  EXPECT_FALSE(fs::exists(status));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(AutoupgradeStatus, TestingModeLooksAndKeepsTheFile)
{
  install_a_version();
  test::write_bytes(status, with_value("1700000000.0"));
  EXPECT_TRUE(may_check_repository_now(true, true, W + 60, status).due);
  EXPECT_TRUE(fs::exists(status));
}

TEST_F(AutoupgradeStatus, ForcedUpgradeOrNoInstalledVersionDeletes)
{
  test::write_bytes(status, with_value("1700000000.0"));
  EXPECT_TRUE(may_check_repository_now(false, false, W + 60, status).due); // nothing installed
  EXPECT_FALSE(fs::exists(status));

  install_a_version();
  test::write_bytes(status, with_value("1700000000.0"));
  EXPECT_FALSE(may_check_repository_now(false, false, W + 60, status).due);
  EXPECT_TRUE(may_check_repository_now(true, false, W + 60, status).due);
  EXPECT_FALSE(fs::exists(status));
}

TEST_F(AutoupgradeStatus, DirectoryInPlaceOfTheFileAlwaysLooks)
{
  install_a_version();
  fs::create_directory(status);
  const LogLine failed{"info",
                       "Failed to delete " + status.string() + ", caused by " +
                           std::make_error_code(std::errc::is_a_directory).message()};
  for (bool upgrade : {false, true}) {
    LogCapture log;
    EXPECT_TRUE(may_check_repository_now(upgrade, false, W, status).due);
    EXPECT_THAT(log.lines(), ElementsAre(failed));
    EXPECT_TRUE(fs::is_directory(status));
  }
}

TEST_F(AutoupgradeStatus, DeleteRemovesAFileAndLogsOnlyFailures)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  LogCapture log;
  forget_repository_check(status); // absent: nothing
  test::write_bytes(status, "anything");
  forget_repository_check(status);
  EXPECT_FALSE(fs::exists(status));
  fs::create_symlink(tmp() / "target", status);
  test::write_bytes(tmp() / "target", "x");
  forget_repository_check(status); // the link goes, its target stays
  EXPECT_FALSE(fs::exists(fs::symlink_status(status)));
  EXPECT_TRUE(fs::exists(tmp() / "target"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(AutoupgradeStatus, RecordWritesTheExactFormAndReadsBack)
{
  install_a_version();
  LogCapture log;
  test::write_bytes(status, "a longer previous content that must be truncated away entirely");
  record_repository_check(W, status);
  EXPECT_EQ(test::read_bytes(status), "{\"last_upgrade_check\": 1700000000.0}");
  EXPECT_THAT(log.lines(), ElementsAre(LogLine{"info", "Recorded autoupgrade status"}));

  EXPECT_FALSE(may_check_repository_now(false, false, W + 3600, status).due);
  EXPECT_TRUE(may_check_repository_now(false, false, W + 3600.5, status).due);
}

TEST_F(AutoupgradeStatus, RecordFailureIsAWarningWithThePath)
{
  const fs::path unwritable = tmp() / "missing" / "autoupgrade";
  fs::create_directory(status);
  std::vector<fs::path> paths = {unwritable, status};
#ifndef _WIN32
  // A FIFO without a reader fails at once instead of waiting for one. (POSIX only: a Windows file
  // system holds no FIFOs.)
  const fs::path fifo = tmp() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
#endif
  for (const fs::path& path : paths) {
    LogCapture log;
    EXPECT_NO_THROW(record_repository_check(W, path));
    EXPECT_THAT(log.lines(),
                ElementsAre(LogLine{"warning", "Failed to record autoupgrade status: " + path.string()}));
  }
}

// A link at the status file's path is never written through, and never read: it counts as
// unreadable whatever it leads to, and is removed (itself, never its target).
TEST_F(AutoupgradeStatus, ALinkIsNeitherWrittenThroughNorRead)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  install_a_version();
  const fs::path elsewhere = tmp() / "elsewhere";
  const std::string recent = format_autoupgrade_status(W);
  test::write_bytes(elsewhere, recent);
  for (const fs::path& target : {elsewhere, tmp() / "nowhere"}) {
    SCOPED_TRACE(target.string());
    fs::create_symlink(target, status);
    {
      LogCapture log;
      record_repository_check(W + 10, status);
      EXPECT_THAT(log.lines(),
                  ElementsAre(LogLine{"warning", "Failed to record autoupgrade status: " + status.string()}));
    }
    EXPECT_TRUE(may_check_repository_now(false, false, W + 1, status).due); // a recent check, were it read
    EXPECT_FALSE(fs::exists(fs::symlink_status(status)));
    EXPECT_EQ(test::read_bytes(elsewhere), recent);
    EXPECT_FALSE(fs::exists(tmp() / "nowhere"));
  }
}

TEST(AutoupgradeStatusFormat, ShortestRoundTripWithADecimalPoint)
{
  const std::vector<std::pair<double, std::string>> cases = {
      {1700000000.0, "1700000000.0"},
      {1700000000.5, "1700000000.5"},
      {1702345678.123456, "1702345678.123456"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {1e20, "100000000000000000000.0"},
      {1.5e17, "150000000000000000.0"},
      {1.25e-7, "0.000000125"},
      {-2.5e-5, "-0.000025"},
  };
  for (const auto& [time, number] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(format_autoupgrade_status(time), "{\"last_upgrade_check\": " + number + "}");
    EXPECT_EQ(std::strtod(number.c_str(), nullptr), time);
  }
}

// The form std::to_chars writes in fixed notation, which the writer once called: over doubles of
// every size (random bit patterns) and over times near today's, with their fractions.
TEST(AutoupgradeStatusFormat, WritesWhatToCharsWritesInFixedNotation)
{
  std::uint64_t bits = 0x9e3779b97f4a7c15u;
  for (int i = 0; i < 6000; ++i) {
    bits = bits * 6364136223846793005u + 1442695040888963407u;
    double time = 0;
    std::memcpy(&time, &bits, sizeof time);
    if (i % 2 == 1) {
      time = 1.7e9 + static_cast<double>(bits >> 11) / static_cast<double>(1ull << 53) * 1e8;
    }
    if (!std::isfinite(time)) {
      continue;
    }
    char digits[400];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), time, std::chars_format::fixed).ptr;
    std::string expected(digits, end);
    if (expected.find('.') == std::string::npos) {
      expected += ".0";
    }
    SCOPED_TRACE(expected);
    ASSERT_EQ(format_autoupgrade_status(time), "{\"last_upgrade_check\": " + expected + "}");
  }
}

} // namespace
} // namespace quarzel
