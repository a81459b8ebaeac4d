#include "platform/file_lock.h"

#include "common/errors.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace quarzel::platform {

namespace {

// Short enough that a waiter notices a released lock quickly, long enough that a 120-second wait
// costs nothing measurable.
constexpr std::chrono::milliseconds k_poll_interval{50};

std::string describe(const std::filesystem::path& path, const char* what, int error_number)
{
  return "Cannot " + std::string(what) + " lock file " + path.string() + ": " + std::strerror(error_number);
}

int open_lock_file(const std::filesystem::path& path)
{
  int fd;
  do {
    // Close-on-exec: the client must not inherit the lock, or it would hold it for its whole run.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// True when locked; false when another process holds it. Throws on any other failure.
bool lock_without_waiting(int fd, const std::filesystem::path& path)
{
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      throw Error(describe(path, "lock", errno));
    }
  }
  return true;
}

} // namespace

FileLock::FileLock(std::filesystem::path path) : m_path(std::move(path)) {}

FileLock::~FileLock()
{
  release();
}

bool FileLock::acquire(std::chrono::milliseconds timeout)
{
  if (held()) {
    return true;
  }
  int fd = open_lock_file(m_path);
  if (fd < 0) {
    throw Error(describe(m_path, "open", errno));
  }
  // flock belongs to the open file description, so one descriptor is kept for the whole wait and,
  // once locked, until release(); closing it is what frees the lock (also when the process dies).
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  try {
    while (!lock_without_waiting(fd, m_path)) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        close(fd);
        return false;
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(k_poll_interval, deadline - now));
    }
  } catch (...) {
    close(fd);
    throw;
  }
  m_fd = fd;
  return true;
}

bool FileLock::try_acquire()
{
  if (held()) {
    return true;
  }
  int fd = open_lock_file(m_path);
  if (fd < 0) {
    return false;
  }
  bool locked = false;
  try {
    locked = lock_without_waiting(fd, m_path);
  } catch (const Error&) {
    locked = false;
  }
  if (!locked) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

void FileLock::release()
{
  if (m_fd < 0) {
    return;
  }
  // Closing the only descriptor of the open file description drops the flock.
  close(m_fd);
  m_fd = -1;
}

} // namespace quarzel::platform
