#include "common/utc_time.h"

#include <fmt/format.h>

namespace quarzel {

namespace {

// The value of the digits text[at, at + count), or nothing when one of them is no digit.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count)
{
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

} // namespace

std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text)
{
  using namespace std::chrono;
  // "YYYY-MM-DDTHH:MM:SSZ": the separators at fixed places, digits everywhere else.
  constexpr std::string_view k_form = "0000-00-00T00:00:00Z";
  if (text.size() != k_form.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < k_form.size(); ++i) {
    if (k_form[i] != '0' && text[i] != k_form[i]) {
      return std::nullopt;
    }
  }
  const auto year = digits_at(text, 0, 4);
  const auto month = digits_at(text, 5, 2);
  const auto day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2);
  const auto minute = digits_at(text, 14, 2);
  const auto second = digits_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // Two digits keep month and day within what the calendar types hold; ok() then refuses a
  // month 0 or 13 and a day past the end of its month.
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) {
    return std::nullopt;
  }
  return sys_seconds(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second);
}

std::optional<std::string> utc_time_text(std::chrono::sys_seconds time)
{
  using namespace std::chrono;
  // Checked before the calendar types see it: they would overflow far beyond these years.
  constexpr sys_seconds k_first = sys_days(std::chrono::year(0) / January / 1);
  constexpr sys_seconds k_after_last = sys_days(std::chrono::year(10000) / January / 1);
  if (time < k_first || time >= k_after_last) {
    return std::nullopt;
  }
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z",
                     static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()),
                     clock.hours().count(),
                     clock.minutes().count(),
                     clock.seconds().count());
}

std::int64_t floor_seconds(double seconds)
{
  // The conversion cuts toward zero: below zero a fraction is one second too many.
  const auto whole = static_cast<std::int64_t>(seconds);
  return static_cast<double>(whole) > seconds ? whole - 1 : whole;
}

} // namespace quarzel
