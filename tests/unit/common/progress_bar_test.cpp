#include "common/progress_bar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

const ProgressTitle k_title{"Installing version: 1.2.31", "1.2.31"};

std::string without_escapes(const std::string& line)
{
  return std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(SizeText, WritesEachSizeInTheLargestUnitItReaches)
{
  const std::vector<std::pair<std::uint64_t, std::string>> cases{
      {0, "0 B"},
      {1023, "1023 B"},
      {KiB, "1.0 KiB"},
      {1536, "1.5 KiB"},
      // Rounded up to the next unit, never "1024.0 KiB".
      {MiB - 1, "1.0 MiB"},
      {29 * MiB + MiB / 10, "29.1 MiB"},
      {GiB + GiB / 4, "1.25 GiB"},
      {5000 * GiB, "5000.00 GiB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(size_text(bytes), text) << bytes;
  }
}

TEST(ProgressLine, ShowsTheVersionBytesRateAndTimeLeftAsTheWidthAllows)
{
  const ProgressFrame sized{12 * MiB + 3 * MiB / 10, 29 * MiB + MiB / 10, 3.4 * MiB};
  const ProgressFrame unsized{700 * KiB, std::nullopt, 350.0 * KiB};
  const ProgressFrame unmeasured{GiB / 2, 2 * GiB, std::nullopt};
  struct Case
  {
    ProgressFrame frame;
    int columns;
    std::string line;
  };
  const std::vector<Case> cases{
      {sized,
       200,
       "Installing version: 1.2.31  42% [#####################-----------------------------] 12.3/29.1 MiB "
       "3.4 MiB/s ETA 0:05"},
      {sized,
       100,
       "Installing version: 1.2.31  42% [#############-------------------] 12.3/29.1 MiB 3.4 MiB/s ETA 0:05"},
      {sized, 80, "Installing version: 1.2.31  42% [#####-------] 12.3/29.1 MiB 3.4 MiB/s ETA 0:05"},
      // The bar goes first, then the long label: the short one keeps the bar.
      {sized, 70, "Installing version: 1.2.31  42% 12.3/29.1 MiB 3.4 MiB/s ETA 0:05"},
      {sized, 60, "1.2.31  42% [#####-------] 12.3/29.1 MiB 3.4 MiB/s ETA 0:05"},
      {sized, 40, "1.2.31  42% 12.3/29.1 MiB 3.4 MiB/s"},
      {sized, 20, "1.2.31  42%"},
      {sized, 8, "1.2.31 "},
      // Without a length: what arrived and the rate, no percentage, no bar, no time left.
      {unsized, 80, "Installing version: 1.2.31 700.0 KiB 350.0 KiB/s"},
      {unsized, 20, "1.2.31 700.0 KiB"},
      // Before the rate is known: no rate and no time left.
      {unmeasured, 60, "Installing version: 1.2.31  25% [##---------] 0.50/2.00 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(progress_line(k_title, c.frame, c.columns, BarStyle::plain), c.line);
  }
}

TEST(ProgressLine, NeverFillsTheLastColumnAtAnyWidth)
{
  const std::vector<ProgressFrame> frames{
      {0, 0, std::nullopt},
      {0, 20 * MiB, std::nullopt},
      {900 * KiB, MiB, 12.0 * KiB},
      {3 * GiB, 3 * GiB, 80.0 * MiB},
      {7 * GiB + 1, std::nullopt, 0.5},
      // A slow transfer of a large package: hours left.
      {MiB, 4 * GiB, 100.0 * KiB},
  };
  for (const ProgressFrame& frame : frames) {
    for (const BarStyle style : {BarStyle::plain, BarStyle::fancy}) {
      for (int columns = 20; columns <= 200; ++columns) {
        SCOPED_TRACE(
            fmt::format("{} of {} columns", progress_line(k_title, frame, 200, BarStyle::plain), columns));
        const std::string shown = without_escapes(progress_line(k_title, frame, columns, style));
        EXPECT_LT(shown.size(), static_cast<std::size_t>(columns));
        EXPECT_NE(shown.find("1.2.31"), std::string::npos);
        EXPECT_EQ(shown.find('%') != std::string::npos, frame.length.has_value());
      }
    }
  }
}

TEST(ProgressLine, TheFancyBarIsColouredAndTheTimeLeftCountsHours)
{
  const ProgressFrame frame{GiB, 4 * GiB, 100.0 * KiB};
  const std::string line = progress_line(k_title, frame, 120, BarStyle::fancy);
  EXPECT_NE(line.find("[\x1b[32m###########\x1b[0m---"), std::string::npos) << line;
  EXPECT_NE(line.find("ETA 8:44:17"), std::string::npos) << line;
  EXPECT_EQ(progress_line(k_title, frame, 120, BarStyle::plain).find('\x1b'), std::string::npos);
}

struct FakeClock
{
  std::chrono::steady_clock::time_point now{};
  ProgressBar::Clock clock()
  {
    return [this] { return now; };
  }
};

TEST(RateMeter, MeasuresTheRecentPaceOnceHalfASecondIsKnown)
{
  FakeClock time;
  RateMeter meter;
  std::uint64_t position = 0;
  const auto run = [&](std::chrono::milliseconds length, std::uint64_t per_tenth) {
    for (auto spent = 0ms; spent < length; spent += 100ms) {
      time.now += 100ms;
      position += per_tenth;
      meter.add(time.now, position);
    }
  };
  meter.add(time.now, 0);
  run(400ms, 100 * KiB);
  EXPECT_FALSE(meter.rate());
  run(600ms, 100 * KiB);
  EXPECT_NEAR(*meter.rate(), 1000.0 * KiB, 1.0);
  // Ten seconds at twice the pace: the first second no longer counts.
  run(10s, 200 * KiB);
  EXPECT_NEAR(*meter.rate(), 2000.0 * KiB, 1.0);
}

TEST(ProgressBarTest, CountsFromWhereTheTransferResumedAndStopsAtItsLength)
{
  FakeClock time;
  ProgressBar bar(k_title, MiB, 600 * KiB, time.clock());
  EXPECT_EQ(bar.position(), 600 * KiB);
  for (int i = 0; i < 10; ++i) {
    time.now += 100ms;
    bar.advance(20 * KiB);
  }
  EXPECT_EQ(bar.position(), 800 * KiB);
  // The rate is of what arrived since, not of the bytes kept from before.
  ASSERT_TRUE(bar.frame().rate);
  EXPECT_NEAR(*bar.frame().rate, 200.0 * KiB, 1.0);
  bar.advance(MiB);
  EXPECT_EQ(bar.position(), MiB);
}

TEST(ProgressBarTest, TakesThePaceAtMostTenTimesASecond)
{
  FakeClock time;
  ProgressBar bar(k_title, std::nullopt, 0, time.clock());
  // Many pieces within a tenth of a second are taken in once: the pace is only measured from
  // positions a tenth apart.
  for (int i = 0; i < 100; ++i) {
    time.now += 1ms;
    bar.advance(KiB);
  }
  EXPECT_EQ(bar.position(), 100 * KiB);
  EXPECT_FALSE(bar.frame().rate);
  time.now += 500ms;
  bar.advance(KiB);
  ASSERT_TRUE(bar.frame().rate);
  EXPECT_NEAR(*bar.frame().rate, 101.0 * KiB / 0.6, 1.0);
}

} // namespace
} // namespace quarzel
