#pragma once

#include <optional>

namespace quarzel::platform {

// The process's standard streams.
enum class Stream {
  input,
  output,
  error,
};

// True when the stream is open and is a terminal (a console on Windows).
bool is_terminal(Stream stream);
// True when the stream is a terminal that shows colour codes; on Windows it first switches the
// console to virtual-terminal processing and gives false when that cannot be set.
bool supports_colour(Stream stream);

// The width in columns of the terminal on the stream; none when it is no terminal or does not say.
std::optional<int> terminal_columns(Stream stream);

// Notices, while it lives, that the terminal may have been resized, so that a line drawn to fit it
// is fitted again. Only one may exist at a time; destruction reinstates what was in force before.
class TerminalResizeWatch
{
public:
  TerminalResizeWatch();
  ~TerminalResizeWatch();
  TerminalResizeWatch(const TerminalResizeWatch&) = delete;
  TerminalResizeWatch& operator=(const TerminalResizeWatch&) = delete;

  // True once after each resize (where no notice comes, every time: the width is to be asked).
  bool resized();

private:
  bool m_installed = false;
};

// Flushes the error stream, then points it (descriptor 2) at the null device.
void redirect_stderr_to_null();

} // namespace quarzel::platform
