#pragma once

#include <string_view>

namespace quarzel {

// True for a URL scheme's name: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme_name(std::string_view text);

} // namespace quarzel
