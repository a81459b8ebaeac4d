#pragma once

#include <optional>
#include <string_view>

namespace quarzel {

enum class Color { red, green, yellow };

// Prints `text` as one line on the error stream (err) or the output stream, coloured with `fg`
// only when that stream is a terminal and NO_COLOR is not set.
void cli_output(std::string_view text, bool err = false, std::optional<Color> fg = std::nullopt);

} // namespace quarzel
