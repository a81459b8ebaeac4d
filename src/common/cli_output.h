#pragma once

#include <optional>
#include <string_view>

namespace quarzel {

enum class Color { red, green, yellow };

// A line drawn in place on the error stream's terminal and drawn over as it changes (a progress
// bar). It is cleared before any other line is printed, and draws itself again at its next change.
class TransientLine
{
public:
  virtual ~TransientLine() = default;
  // Wipes the line from the terminal and leaves the cursor at its start.
  virtual void clear() = 0;
};

// Makes `line` the one cli_output clears before it prints (nullptr: none). Set by the line itself
// while it is on the terminal; the terminal has one such line at a time, as the process has one
// terminal.
void show_transient_line(TransientLine* line);

// Prints `text` as one line on the error stream (err) or the output stream, coloured with `fg`
// only when that stream is a terminal and NO_COLOR is not set; a transient line goes first.
void cli_output(std::string_view text, bool err = false, std::optional<Color> fg = std::nullopt);

} // namespace quarzel
