/*
 * Compares with ECONNREFUSED alone, so a timeout gives false.
 */
#include "platform/network_error.h"

#include <cerrno>

namespace quarzel::platform {

bool is_connection_refused(long os_error)
{
  return os_error == ECONNREFUSED;
}

} // namespace quarzel::platform
