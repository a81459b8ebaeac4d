#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarzel::platform {

int open_append_private(const std::filesystem::path& path)
{
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

bool write_all(int fd, const char* data, std::size_t size)
{
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void close_fd(int fd)
{
  if (fd >= 0) {
    close(fd);
  }
}

bool make_directory(const std::filesystem::path& dir, unsigned mode)
{
  return mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0;
}

} // namespace quarzel::platform
