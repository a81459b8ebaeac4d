#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quarzel::platform {

bool is_terminal(int fd)
{
  return isatty(fd) == 1;
}

void redirect_stderr_to_null()
{
  std::fflush(stderr);
  // The null device's descriptor stays open: descriptor 2 now refers to it.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return;
  }
  dup2(null_fd, STDERR_FD);
}

} // namespace quarzel::platform
