#pragma once

#include <cstdio>

namespace quarzel::platform {

// True when the descriptor is open and is a terminal.
bool is_terminal(int fd);
inline constexpr int STDIN_FD = 0;
inline constexpr int STDOUT_FD = 1;
inline constexpr int STDERR_FD = 2;

// Flushes the error stream, then points descriptor 2 at the null device.
void redirect_stderr_to_null();

} // namespace quarzel::platform
