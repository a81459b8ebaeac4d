#include "platform/memory.h"

namespace quarzel::platform {

void keep_freed_memory(unsigned long /*kept_bytes*/)
{
  // The Windows heap keeps freed blocks for reuse on its own, and has no threshold to set.
}

} // namespace quarzel::platform
