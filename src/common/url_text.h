#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// True for a URL scheme's name: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme_name(std::string_view text);

// The text with every %XX replaced by its byte; nothing for a broken escape or an escaped NUL,
// which no name holds.
std::optional<std::string> percent_decoded(std::string_view text);

// The text with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") written
// as %XX: fit to stand as a value in a URL's query.
std::string percent_encoded(std::string_view text);

} // namespace quarzel
