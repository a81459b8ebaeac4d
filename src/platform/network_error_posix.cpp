#include "platform/network_error.h"

#include <cerrno>

namespace quarzel::platform {

bool is_connection_refused(long os_error)
{
  return os_error == ECONNREFUSED;
}

bool is_connection_reset(long os_error)
{
  return os_error == ECONNRESET || os_error == ECONNABORTED || os_error == EPIPE;
}

} // namespace quarzel::platform
