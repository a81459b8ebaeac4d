#include "common/url_text.h"

#include <algorithm>

namespace quarzel {

bool is_scheme_name(std::string_view text)
{
  // Not <cctype>: a locale must not widen what counts as a letter.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !text.empty() && letter(text.front()) && std::all_of(text.begin(), text.end(), [&](char c) {
    return letter(c) || digit(c) || c == '+' || c == '-' || c == '.';
  });
}

} // namespace quarzel
