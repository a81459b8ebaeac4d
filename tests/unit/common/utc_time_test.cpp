#include "common/utc_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace quarzel {
namespace {

using namespace std::chrono;

TEST(UtcTime, ReadsTheOneFormAndWritesItBack)
{
  const auto moment = parse_utc_time("2027-02-01T00:00:00Z");
  ASSERT_TRUE(moment);
  EXPECT_EQ(moment->time_since_epoch().count(), 1801440000);
  EXPECT_EQ(utc_time_text(*moment), "2027-02-01T00:00:00Z");
  for (const std::string text :
       {"0000-01-01T00:00:00Z", "2024-02-29T23:59:59Z", "9999-12-31T23:59:59Z", "1970-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    const auto read = parse_utc_time(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(utc_time_text(*read), text);
  }
}

// A field out of range is refused, never wrapped into another date; so is any other spelling.
TEST(UtcTime, RefusesWhatIsNoCalendarTimeOrAnotherForm)
{
  for (const std::string text : {"2027-02-30T00:00:00Z",
                                 "2023-02-29T00:00:00Z",
                                 "2027-13-01T00:00:00Z",
                                 "2027-00-10T00:00:00Z",
                                 "2027-01-00T00:00:00Z",
                                 "2027-01-01T24:00:00Z",
                                 "2027-01-01T00:60:00Z",
                                 "2027-01-01T00:00:60Z",
                                 "2027-01-01T00:00:00",
                                 "2027-01-01 00:00:00Z",
                                 "2027-01-01t00:00:00z",
                                 "2027-01-01T00:00:00+00:00",
                                 "2027-01-01T00:00:00.5Z",
                                 "27-01-01T00:00:00Z",
                                 "+027-01-01T00:00:00Z",
                                 "2027-1-01T00:00:00Z",
                                 " 2027-01-01T00:00:00Z",
                                 "",
                                 "2027-01-01T00:00:0aZ"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_utc_time(text), std::nullopt);
  }
}

TEST(UtcTime, WritesNothingBeyondFourDigitYears)
{
  const sys_seconds last = sys_days(year(9999) / December / 31) + hours(23) + minutes(59) + seconds(59);
  EXPECT_EQ(utc_time_text(last), "9999-12-31T23:59:59Z");
  EXPECT_EQ(utc_time_text(last + seconds(1)), std::nullopt);
  EXPECT_EQ(utc_time_text(sys_days(year(0) / January / 1) - seconds(1)), std::nullopt);
  EXPECT_EQ(utc_time_text(sys_seconds(seconds(std::numeric_limits<std::int64_t>::max()))), std::nullopt);
  EXPECT_EQ(utc_time_text(sys_seconds(seconds(std::numeric_limits<std::int64_t>::min()))), std::nullopt);
}

TEST(FloorSeconds, IsTheWholeSecondAtOrBelow)
{
  const std::pair<double, std::int64_t> cases[] = {
      {1700000000.0, 1700000000},
      {1700000000.999, 1700000000},
      {0.5, 0},
      {0.0, 0},
      {-0.5, -1},
      {-1.0, -1},
      {-1700000000.25, -1700000001},
  };
  for (const auto& [seconds, whole] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(floor_seconds(seconds), whole);
  }
}

} // namespace
} // namespace quarzel
