#pragma once

#include <string_view>

namespace quarzel {

// The version-string pattern \d+(?:\.\d+)*, matched against whole names: one or more decimal
// digits, then any number of groups of a dot and one or more digits. Matched by hand: compiling
// the expression with std::regex took most of a launch's instructions.
struct VersionPattern
{
  static constexpr std::string_view pattern = R"(\d+(?:\.\d+)*)";

  // True when the whole of `name` matches.
  static constexpr bool full_match(std::string_view name)
  {
    bool after_digit = false;
    for (const char c : name) {
      if (c >= '0' && c <= '9') {
        after_digit = true;
      } else if (c == '.' && after_digit) {
        after_digit = false;
      } else {
        return false;
      }
    }
    return after_digit;
  }
};

} // namespace quarzel
