#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quarzel::platform {

namespace {

std::error_code last_error()
{
  return {errno, std::generic_category()};
}

} // namespace

AppendFile AppendFile::open(const std::filesystem::path& path, std::error_code& ec)
{
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ec = fd < 0 ? last_error() : std::error_code();
  return AppendFile(fd);
}

void AppendFile::close() noexcept
{
  if (is_open()) {
    ::close(static_cast<int>(std::exchange(m_handle, k_closed)));
  }
}

std::error_code AppendFile::write(std::string_view data)
{
  while (!data.empty()) {
    ssize_t written = ::write(static_cast<int>(m_handle), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code make_directory(const std::filesystem::path& dir, unsigned mode)
{
  return mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0 ? std::error_code() : last_error();
}

} // namespace quarzel::platform
