#pragma once

// Helpers of the Windows files of this folder: the program holds text as UTF-8, Windows' own
// calls take UTF-16.

#include <string>
#include <string_view>
#include <system_error>

namespace quarzel::platform::windows {

// UTF-8 to UTF-16. Invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);
// The calling thread's last system error.
std::error_code last_error();

} // namespace quarzel::platform::windows
