#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quarzel {

// True when the URL's scheme is https (schemes are case-insensitive).
inline bool is_https_url(std::string_view url)
{
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(), [](char expected, char actual) {
           return expected == std::tolower(static_cast<unsigned char>(actual));
         });
}

} // namespace quarzel
