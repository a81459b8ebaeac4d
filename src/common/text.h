#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// `text` with ASCII letters in lower case (option keys, section names, header and tag names).
std::string to_lower(std::string_view text);

// Whether `value` may go back to a server in a request header: printable ASCII only. A CR or LF
// there would end that header and start another, and other control bytes or bytes beyond ASCII
// have no place in one either.
bool fits_a_header(std::string_view value);

// True for white space: space, tab, CR, LF, vertical tab, form feed.
bool is_blank(char c);

// `text` without the white space (space, tab, CR, LF, vertical tab, form feed) at either end.
std::string_view trim_blanks(std::string_view text);

// The items of `text` that white space separates, in order; none for blank text.
std::vector<std::string_view> split_white_space(std::string_view text);

// A moment (seconds since the epoch) as the local calendar time, written with strftime's `format`;
// nothing when its local year is not one of 0 to 9999 or the system cannot convert it.
std::optional<std::string> local_time_text(std::int64_t epoch_seconds, const char* format);

// A number of bytes for a reader: "512 bytes" below 1 KiB, else in KiB, MiB or GiB with one
// decimal ("2.9 MiB", "1.0 GiB"; GiB for everything larger).
std::string byte_size_text(std::uint64_t bytes);

// Each byte of `bytes` as two lower-case hex digits.
std::string hex_text(std::string_view bytes);

// The bytes that hex_text wrote; nothing when `hex` is not an even number of hex digits.
std::optional<std::string> bytes_from_hex(std::string_view hex);

} // namespace quarzel
