#pragma once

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

// Flushes the error stream, then points it (descriptor 2) at the null device.
void redirect_stderr_to_null();

} // namespace quarzel::platform
