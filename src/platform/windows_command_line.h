#pragma once

// Windows hands a process one command line, which its run-time splits back into arguments. Pure
// text work, built on every system so that it is tested everywhere.

#include <string>
#include <vector>

namespace quarzel::platform {

// Joins `args` into one command line that CommandLineToArgvW and the C run-time split back into
// exactly `args`: an argument with a space, a tab, a quote or nothing at all is quoted; inside
// quotes, backslashes before a quote and before the closing quote are doubled and the quote is
// escaped. Argument zero takes no escapes when split, so it must hold no quote (a program path
// never does).
std::string join_windows_command_line(const std::vector<std::string>& args);

} // namespace quarzel::platform
