#include "common/text.h"

namespace quarzel {

namespace {

constexpr std::string_view k_blanks = " \t\r\n\v\f";

} // namespace

bool is_blank(char c)
{
  return k_blanks.find(c) != std::string_view::npos;
}

std::string to_lower(std::string_view text)
{
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

std::string_view trim_blanks(std::string_view text)
{
  const auto first = text.find_first_not_of(k_blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(k_blanks) - first + 1);
}

} // namespace quarzel
