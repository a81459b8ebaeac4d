#include "platform/files.h"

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

void AppendFile::close() noexcept
{
  // The exchange marks the object closed, so a second call does nothing.
  if (is_open()) {
    ::close(static_cast<int>(std::exchange(m_handle, k_closed)));
  }
}

Expected<void, std::error_code> AppendFile::write(std::string_view data)
{
  // A write may take only part: of 10 bytes, 4 may go first and 6 in the next round. After an
  // error, earlier parts stay in the file.
  while (!data.empty()) {
    ssize_t written = ::write(static_cast<int>(m_handle), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return unexpected(last_error());
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::uintmax_t AppendFile::size() const
{
  struct stat info = {};
  if (fstat(static_cast<int>(m_handle), &info) != 0 || !S_ISREG(info.st_mode)) {
    return 0;
  }
  return static_cast<std::uintmax_t>(info.st_size);
}

bool AppendFile::is_file_at(const std::filesystem::path& path) const
{
  struct stat open_info = {};
  struct stat path_info = {};
  return fstat(static_cast<int>(m_handle), &open_info) == 0 && stat(path.c_str(), &path_info) == 0 &&
         open_info.st_dev == path_info.st_dev && open_info.st_ino == path_info.st_ino;
}

Expected<void, std::error_code> make_directory(const std::filesystem::path& dir, unsigned mode)
{
  if (mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    return unexpected(last_error());
  }
  return {};
}

std::optional<std::string> non_regular_entry(const std::filesystem::path& path)
{
  struct stat info = {};
  // lstat looks at the link itself; stat would report its target and the link case below would
  // never match.
  if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  if (S_ISLNK(info.st_mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(info.st_mode)) {
    return "a directory";
  }
  if (S_ISFIFO(info.st_mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(info.st_mode)) {
    return "a socket";
  }
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    return "a device";
  }
  return "something other than a regular file";
}

Expected<void, std::error_code> remove_entry(const std::filesystem::path& path)
{
  // Here remove_all looks at each entry itself (lstat): a link is never descended into.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) {
    return unexpected(ec);
  }
  return {};
}

} // namespace quarzel::platform
