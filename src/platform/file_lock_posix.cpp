#include "platform/lock_file.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace quarzel::platform::lock_file {

Expected<std::intptr_t, std::error_code> open(const std::filesystem::path& path)
{
  return open_file::open(path, k_lock_file);
}

Expected<bool, std::error_code> lock_without_waiting(std::intptr_t handle)
{
  while (flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      return unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  return true;
}

Expected<void, std::error_code> write_content(std::intptr_t handle, std::string_view text)
{
  const int fd = static_cast<int>(handle);
  // Written over the old content and cut to length afterwards, not emptied first: a reader in
  // between sees the new line whole up to its end, never an empty file.
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return unexpected(std::error_code(errno, std::generic_category()));
    }
    written += static_cast<std::size_t>(n);
  }
  while (ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    if (errno != EINTR) {
      return unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  return {};
}

Expected<std::string, std::error_code> read_content(std::intptr_t handle, std::size_t limit)
{
  std::string text(limit, '\0');
  ssize_t n;
  do {
    n = pread(static_cast<int>(handle), text.data(), limit, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return unexpected(std::error_code(errno, std::generic_category()));
  }
  text.resize(static_cast<std::size_t>(n));
  return text;
}

void close(std::intptr_t handle)
{
  // Closing the only descriptor of the open file description drops the flock.
  ::close(static_cast<int>(handle));
}

} // namespace quarzel::platform::lock_file
