/*
 * Maps each stream to its standard descriptor for the terminal checks, and silences the error
 * stream by replacing descriptor 2.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quarzel::platform {

namespace {

int descriptor(Stream stream)
{
  switch (stream) {
  case Stream::input:
    return STDIN_FILENO;
  case Stream::output:
    return STDOUT_FILENO;
  case Stream::error:
    return STDERR_FILENO;
  }
  return STDERR_FILENO;
}

} // namespace

bool is_terminal(Stream stream)
{
  return isatty(descriptor(stream)) == 1;
}

bool supports_colour(Stream stream)
{
  return is_terminal(stream);
}

void redirect_stderr_to_null()
{
  // Text still buffered must go out first; after dup2 it would end up in the null device.
  std::fflush(stderr);
  // The null device's descriptor stays open: descriptor 2 now refers to it.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return;
  }
  dup2(null_fd, STDERR_FILENO);
}

} // namespace quarzel::platform
