#pragma once

#include <string>
#include <string_view>

namespace quarzel {

// `text` with ASCII letters in lower case (option keys, section names, header and tag names).
std::string to_lower(std::string_view text);

// True for white space: space, tab, CR, LF, vertical tab, form feed.
bool is_blank(char c);

// `text` without the white space (space, tab, CR, LF, vertical tab, form feed) at either end.
std::string_view trim_blanks(std::string_view text);

} // namespace quarzel
