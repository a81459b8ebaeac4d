#pragma once

#include <cstddef>
#include <string_view>

namespace quarzel {

// The number of characters (UTF-8) in `text`.
std::ptrdiff_t character_count(std::string_view text);

// The characters (UTF-8) of `text` from `start` up to, not including, `end`, as a view into
// `text`. An end below zero counts back from the end of the text (a result still below zero is 0);
// positions beyond the end are the end; an end at or before the start gives empty text.
std::string_view character_slice(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t end);

} // namespace quarzel
