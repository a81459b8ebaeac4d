#include "platform/network_error.h"

#include <winsock2.h>

namespace quarzel::platform {

bool is_connection_refused(long os_error)
{
  return os_error == WSAECONNREFUSED;
}

bool is_connection_reset(long os_error)
{
  return os_error == WSAECONNRESET || os_error == WSAECONNABORTED;
}

} // namespace quarzel::platform
