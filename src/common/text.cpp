#include "common/text.h"

#include "platform/system_info.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace quarzel {

namespace {

constexpr std::string_view k_blanks = " \t\r\n\v\f";

} // namespace

bool fits_a_header(std::string_view value)
{
  return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool is_blank(char c)
{
  return k_blanks.find(c) != std::string_view::npos;
}

// Bytes outside A to Z, those of UTF-8 sequences included, stay as they are, whatever the locale.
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

std::vector<std::string_view> split_white_space(std::string_view text)
{
  std::vector<std::string_view> items;
  for (auto start = text.find_first_not_of(k_blanks); start != std::string_view::npos;
       start = text.find_first_not_of(k_blanks, start)) {
    // The last item may have no blank after it: find_first_of then gives npos, the largest value,
    // and min turns it into the text's size.
    const auto end = std::min(text.find_first_of(k_blanks, start), text.size());
    items.push_back(text.substr(start, end - start));
    start = end;
  }
  return items;
}

std::optional<std::string> local_time_text(std::int64_t epoch_seconds, const char* format)
{
  const std::optional<std::tm> moment = platform::local_time(epoch_seconds);
  // strftime adds 1900 to the year in an int: a year far out would wrap into a wrong date.
  if (!moment || moment->tm_year < -1900 || moment->tm_year > 9999 - 1900) {
    return std::nullopt;
  }
  char text[64];
  // strftime returns 0 when the result and its terminator do not fit the buffer; the caller then
  // gets empty text, not nothing.
  const std::size_t length = std::strftime(text, sizeof(text), format, &*moment);
  return std::string(text, length);
}

std::string byte_size_text(std::uint64_t bytes)
{
  if (bytes < 1024) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  }
  // In tenths of the unit, rounded half up: a value that rounds up to 1024.0 of one unit is 1.0 of
  // the next. Whole numbers only, so that no launch loads the maths library for it.
  const auto tenths_of = [bytes](std::uint64_t scale) {
    return bytes / scale * 10 + (bytes % scale * 10 + scale / 2) / scale;
  };
  constexpr std::array<std::string_view, 3> units{"KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  std::uint64_t tenths = tenths_of(scale);
  while (tenths >= 10240 && unit + 1 < units.size()) {
    ++unit;
    scale *= 1024;
    tenths = tenths_of(scale);
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + std::string(units[unit]);
}

namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";

} // namespace

std::string hex_text(std::string_view bytes)
{
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and the shift would give a
    // negative index; as unsigned it gives "e9".
    const auto byte = static_cast<unsigned char>(c);
    hex += k_hex_digits[byte >> 4];
    hex += k_hex_digits[byte & 0x0F];
  }
  return hex;
}

std::optional<std::string> bytes_from_hex(std::string_view hex)
{
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // Upper-case digits are not in the table, so "4A" is refused.
    const auto high = k_hex_digits.find(hex[i]);
    const auto low = k_hex_digits.find(hex[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) {
      return std::nullopt;
    }
    // A digit's position in the table is its value: "4a" gives 4 * 16 + 10 = 74.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

} // namespace quarzel
