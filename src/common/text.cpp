#include "common/text.h"

#include "platform/system_info.h"

#include <ctime>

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

std::optional<std::string> local_time_text(std::int64_t epoch_seconds, const char* format)
{
  const std::optional<std::tm> moment = platform::local_time(epoch_seconds);
  // strftime adds 1900 to the year in an int: a year far out would wrap into a wrong date.
  if (!moment || moment->tm_year < -1900 || moment->tm_year > 9999 - 1900) {
    return std::nullopt;
  }
  char text[64];
  const std::size_t length = std::strftime(text, sizeof(text), format, &*moment);
  return std::string(text, length);
}

} // namespace quarzel
