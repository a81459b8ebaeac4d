#pragma once

// What the fuzz targets share. A property that does not hold aborts: libFuzzer reports that as a
// crash and keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel::fuzz {

// Aborts, naming the property, when `holds` is false.
inline void require(bool holds, const char* property)
{
  if (!holds) {
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
  }
}

// The fuzzer's bytes as text.
inline std::string text_of(const std::uint8_t* data, std::size_t size)
{
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The parts of `text` between the separators (one part for text without one).
inline std::vector<std::string> split(std::string_view text, char separator)
{
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

} // namespace quarzel::fuzz
