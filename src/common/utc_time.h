#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// A moment as the files the publisher signs write it: "YYYY-MM-DDTHH:MM:SSZ", UTC.

// The moment `text` writes, when it is exactly that form (four-digit year, two digits each for the
// rest, the "T" and the "Z" in capitals) and a real calendar time: a month of 1 to 12, a day within
// its month (leap years counted), an hour below 24, a minute and a second below 60. Nothing for
// anything else: a field out of range is never wrapped into another date.
std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text);

// `time` in that form; nothing when its year is not one of 0 to 9999.
std::optional<std::string> utc_time_text(std::chrono::sys_seconds time);

// The whole seconds at or below `seconds` (a time in seconds since the epoch, within the range of
// std::int64_t), as std::floor gives them: std::floor alone would have every start load the maths
// library.
std::int64_t floor_seconds(double seconds);

} // namespace quarzel
