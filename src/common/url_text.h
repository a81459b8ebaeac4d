#pragma once

#include <string>
#include <string_view>

namespace quarzel {

// True for a URL scheme's name: a letter, then letters, digits, "+", "-" or ".".
bool is_scheme_name(std::string_view text);

// A URL or host (with or without a scheme) with any credentials part replaced by "***", for
// whatever is logged or shown. The credentials end at the last "@" (a host cannot hold one, a
// password can), so a "@" further on hides more than it needs to, never less.
std::string redact_url_credentials(const std::string& url);

} // namespace quarzel
