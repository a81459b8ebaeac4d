/*
 * Measures and cuts UTF-8 text by characters instead of bytes, both functions taking each byte not
 * of the form 10xxxxxx as a character's start.
 */
#include "repository/text_slice.h"

#include <algorithm>
#include <vector>

namespace quarzel {

std::ptrdiff_t character_count(std::string_view text)
{
  return std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; });
}

std::string slice_characters(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t end)
{
  // Byte offset of every character (a byte that does not continue a UTF-8 sequence), then the size.
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      offsets.push_back(i);
    }
  }
  offsets.push_back(text.size());
  const auto length = static_cast<std::ptrdiff_t>(offsets.size()) - 1;
  // A negative end counts back from the end: with 5 characters, -2 becomes 3 and -9 becomes 0,
  // giving an empty slice.
  if (end < 0) {
    end = std::max<std::ptrdiff_t>(end + length, 0);
  }
  // Unlike end, a negative start means 0.
  start = std::clamp<std::ptrdiff_t>(start, 0, length);
  end = std::min(end, length);
  if (end <= start) {
    return {};
  }
  // When end equals length, this reads the closing size entry, so the slice runs to the last byte.
  const auto from = offsets[static_cast<std::size_t>(start)];
  return std::string(text.substr(from, offsets[static_cast<std::size_t>(end)] - from));
}

} // namespace quarzel
