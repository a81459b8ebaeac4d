#include "platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quarzel::platform::open_file {

namespace {

int flags_for(const Request& request)
{
  int flags = O_CLOEXEC;
  switch (request.access) {
  case Access::read:
    flags |= O_RDONLY;
    break;
  case Access::read_write:
    flags |= O_RDWR;
    break;
  case Access::write:
    flags |= O_WRONLY;
    break;
  case Access::append:
    flags |= O_WRONLY | O_APPEND;
    break;
  }
  if (request.creation == Creation::create_new) {
    // O_EXCL makes the existence test and the creation one step, so two processes cannot both
    // create the file.
    flags |= O_CREAT | O_EXCL;
  } else if (request.creation == Creation::open_or_create) {
    flags |= O_CREAT;
  }
  if (!request.follow_links) {
    // Covers only the last step of the path; links among its directories are still followed.
    flags |= O_NOFOLLOW;
  }
  if (request.regular_only) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for its other end. It changes nothing for a
    // regular file. O_NOCTTY: a terminal device never becomes ours.
    flags |= O_NONBLOCK | O_NOCTTY;
  }
  return flags;
}

// The null device under any name: a character device with the device number of /dev/null.
bool is_null_device(const struct stat& info)
{
  struct stat null_device = {};
  return S_ISCHR(info.st_mode) && stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
         info.st_rdev == null_device.st_rdev;
}

Expected<void, std::error_code> require_regular(int fd, bool null_device_too)
{
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    return unexpected(std::error_code(errno, std::generic_category()));
  }
  if (!S_ISREG(info.st_mode) && !(null_device_too && is_null_device(info))) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return {};
}

} // namespace

Expected<std::intptr_t, std::error_code> open(const std::filesystem::path& path, const Request& request)
{
  const int flags = flags_for(request);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(request.create_mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return unexpected(std::error_code(errno, std::generic_category()));
  }
  if (request.regular_only) {
    if (const auto regular = require_regular(fd, request.null_device_too); !regular) {
      ::close(fd);
      return unexpected(regular.error());
    }
  }
  return fd;
}

void close(std::intptr_t handle)
{
  ::close(static_cast<int>(handle));
}

} // namespace quarzel::platform::open_file
