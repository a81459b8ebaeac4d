#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// `text` with ASCII letters in lower case (option keys, section names, header and tag names).
std::string to_lower(std::string_view text);

// True for white space: space, tab, CR, LF, vertical tab, form feed.
bool is_blank(char c);

// `text` without the white space (space, tab, CR, LF, vertical tab, form feed) at either end.
std::string_view trim_blanks(std::string_view text);

// A moment (seconds since the epoch) as the local calendar time, written with strftime's `format`;
// nothing when its local year is not one of 0 to 9999 or the system cannot convert it.
std::optional<std::string> local_time_text(std::int64_t epoch_seconds, const char* format);

} // namespace quarzel
