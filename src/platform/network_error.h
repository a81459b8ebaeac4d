#pragma once

namespace quarzel::platform {

// True when `os_error`, the system's error number of a failed connect (as libcurl reports it),
// says that the host answered and turned the connection away.
bool is_connection_refused(long os_error);

// True when `os_error` says that an established connection was broken off by the other end.
bool is_connection_reset(long os_error);

} // namespace quarzel::platform
