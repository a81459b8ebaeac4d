#pragma once

#include <cstdint>

namespace quarzel::platform {

// A started process, as the process and signal functions name it: its id on POSIX, a handle on
// Windows, which stays valid after the process has ended (a bootstrap starts at most a few
// processes, so none is ever given back).
using ProcessId = std::intptr_t;

} // namespace quarzel::platform
