#include "platform/write_out.h"

namespace quarzel::platform::write_out {

void start(std::intptr_t handle) noexcept
{
  // Windows has no request that starts writing a file's cached data without waiting for it;
  // its lazy writer already writes out steadily, and the flush does the rest.
  static_cast<void>(handle);
}

} // namespace quarzel::platform::write_out
