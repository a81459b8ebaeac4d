/*
 * Turns the system clock's time since its epoch into fractional seconds.
 */
#include "platform/system_info.h"

#include <chrono>

namespace quarzel::platform {

double wall_clock_now()
{
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace quarzel::platform
