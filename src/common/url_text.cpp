#include "common/url_text.h"

#include <algorithm>
#include <cctype>

namespace quarzel {

bool is_scheme_name(std::string_view text)
{
  return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

std::string redact_url_credentials(const std::string& url)
{
  // A "://" ends a scheme only behind a scheme's name: in "user:pa://ss@host" it is password text.
  const auto scheme_end = url.find("://");
  const bool has_scheme = scheme_end != std::string::npos && is_scheme_name(url.substr(0, scheme_end));
  const std::size_t start = has_scheme ? scheme_end + 3 : 0;
  const auto at = url.rfind('@');
  if (at == std::string::npos || at < start) {
    return url;
  }
  return url.substr(0, start) + "***" + url.substr(at);
}

} // namespace quarzel
