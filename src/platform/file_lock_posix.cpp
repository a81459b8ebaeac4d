#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quarzel::platform::lock_file {

std::intptr_t open(const std::filesystem::path& path, std::error_code& ec)
{
  int fd;
  do {
    // Close-on-exec: the client must not inherit the lock, or it would hold it for its whole run.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  ec = fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
  return fd;
}

bool lock_without_waiting(std::intptr_t handle, std::error_code& ec)
{
  ec.clear();
  while (flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
  }
  return true;
}

void close(std::intptr_t handle)
{
  // Closing the only descriptor of the open file description drops the flock.
  ::close(static_cast<int>(handle));
}

} // namespace quarzel::platform::lock_file
