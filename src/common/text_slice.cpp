#include "common/text_slice.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarzel {

namespace {

// A character starts at each byte that does not continue a UTF-8 sequence.
bool starts_character(char c)
{
  return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
}

// The byte offset of character `position` (at most the number of characters), counted from
// `from`, the byte offset of character `from_position`.
std::size_t
byte_offset(std::string_view text, std::ptrdiff_t position, std::size_t from, std::ptrdiff_t from_position)
{
  std::size_t i = from;
  for (std::ptrdiff_t seen = from_position - 1; i < text.size(); ++i) {
    if (starts_character(text[i]) && ++seen == position) {
      return i;
    }
  }
  return text.size();
}

} // namespace

std::ptrdiff_t character_count(std::string_view text)
{
  // Eight bytes at a time while they are ASCII (package names are): a listing counts the
  // characters of every name it holds.
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & high_bits) != 0) {
      break;
    }
  }
  return static_cast<std::ptrdiff_t>(i) + std::count_if(text.begin() + i, text.end(), starts_character);
}

std::string_view character_slice(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t end)
{
  const std::ptrdiff_t length = character_count(text);
  if (end < 0) {
    end = std::max<std::ptrdiff_t>(end + length, 0);
  }
  start = std::clamp<std::ptrdiff_t>(start, 0, length);
  end = std::min(end, length);
  if (end <= start) {
    return {};
  }
  // Text of one byte per character (the usual package name) needs no walk.
  if (length == static_cast<std::ptrdiff_t>(text.size())) {
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  }
  const std::size_t from = byte_offset(text, start, 0, 0);
  const std::size_t to = byte_offset(text, end, from, start);
  return text.substr(from, to - from);
}

} // namespace quarzel
