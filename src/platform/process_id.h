#pragma once

namespace quarzel::platform {

// A process of this system, as the process and signal functions name it.
using ProcessId = long;

} // namespace quarzel::platform
