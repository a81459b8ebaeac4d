#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quarzel::platform {

void keep_freed_memory(unsigned long kept_bytes)
{
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kept_bytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kept_bytes));
#else
  (void)kept_bytes; // other C libraries keep their own policy
#endif
}

} // namespace quarzel::platform
