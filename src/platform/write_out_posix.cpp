#include "platform/write_out.h"

#include <fcntl.h>

namespace quarzel::platform::write_out {

void start(std::intptr_t handle) noexcept
{
#ifdef SYNC_FILE_RANGE_WRITE
  // Pages already on their way are skipped, so asking for the whole file costs what changed.
  // A refusal only leaves the writing to the flush.
  static_cast<void>(sync_file_range(static_cast<int>(handle), 0, 0, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(handle);
#endif
}

} // namespace quarzel::platform::write_out
