#include "platform/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

namespace quarzel::platform {

namespace {

std::error_code last_error()
{
  return {errno, std::generic_category()};
}

void close_quietly(int fd)
{
  if (fd >= 0) {
    close(fd);
  }
}

// Files are written one at a time and each temporary name is gone once its file is committed or
// dropped, so the pid keeps the name apart from other processes; `attempt` steps over a stale one.
std::string temporary_name(int attempt)
{
  return ".quarzel-extract-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

std::error_code require_regular_file(int fd)
{
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    return last_error();
  }
  return S_ISREG(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::invalid_argument);
}

// Appends what `fd` holds to `content`, from an empty string; more than `max_size` bytes fail.
std::error_code read_all(int fd, std::size_t max_size, std::string& content)
{
  content.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    if (got == 0) {
      return {};
    }
    if (static_cast<std::size_t>(got) > max_size - content.size()) {
      return std::make_error_code(std::errc::file_too_large);
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

std::error_code write_fully(int fd, const char* data, std::size_t size)
{
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::error_code sync_descriptor(int fd)
{
#ifdef F_FULLFSYNC
  // On macOS fsync leaves the data in the drive's cache; F_FULLFSYNC reaches the medium. Some file
  // systems refuse it, and fsync is then the best there is.
  if (fcntl(fd, F_FULLFSYNC) == 0) {
    return {};
  }
#endif
  return fsync(fd) == 0 ? std::error_code() : last_error();
}

} // namespace

std::error_code read_file(const std::filesystem::path& path, std::string& content)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  std::error_code ec = read_all(fd, std::numeric_limits<std::size_t>::max(), content);
  close(fd);
  return ec;
}

std::error_code
read_regular_file(const std::filesystem::path& path, std::size_t max_size, std::string& content)
{
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It does not change
  // how a regular file reads.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  std::error_code ec = require_regular_file(fd);
  if (!ec) {
    ec = read_all(fd, max_size, content);
  }
  close(fd);
  return ec;
}

std::error_code write_regular_file(const std::filesystem::path& path, std::string_view content)
{
  // Not truncated on open: only once the type is known to be a regular file. O_NONBLOCK makes a
  // FIFO without a reader fail at once (ENXIO) instead of waiting for one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    return last_error();
  }
  std::error_code ec = require_regular_file(fd);
  if (!ec && ftruncate(fd, 0) != 0) {
    ec = last_error();
  }
  if (!ec) {
    ec = write_fully(fd, content.data(), content.size());
  }
  if (close(fd) != 0 && !ec) {
    ec = last_error();
  }
  return ec;
}

std::error_code sync_to_disk(const std::filesystem::path& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return last_error();
  }
  std::error_code ec = sync_descriptor(fd);
  close(fd);
  return ec;
}

OpenDirectory OpenDirectory::open(const std::filesystem::path& path, std::error_code& ec)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ec = fd < 0 ? last_error() : std::error_code();
  return OpenDirectory(fd);
}

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept
{
  if (this != &other) {
    close_quietly(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

OpenDirectory::~OpenDirectory()
{
  close_quietly(m_fd);
}

OpenDirectory OpenDirectory::open_or_create_subdirectory(const std::string& name, std::error_code& ec) const
{
  // O_NOFOLLOW makes a link at `name` fail (ELOOP) instead of leading out of this directory.
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(m_fd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(m_fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      ec = last_error();
      return {};
    }
    fd = openat(m_fd, name.c_str(), flags);
  }
  ec = fd < 0 ? last_error() : std::error_code();
  return OpenDirectory(fd);
}

ReplacementFile
ReplacementFile::create(const OpenDirectory& dir, const std::string& name, std::error_code& ec)
{
  ReplacementFile file;
  file.m_dir_fd = fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0);
  if (file.m_dir_fd < 0) {
    ec = last_error();
    return file;
  }
  file.m_name = name;
  // O_EXCL never follows a link and never opens an existing file; a stale name is skipped.
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.m_temp_name = temporary_name(attempt);
    file.m_fd = openat(
        file.m_dir_fd, file.m_temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.m_fd >= 0 || errno != EEXIST) {
      break;
    }
  }
  ec = file.m_fd < 0 ? last_error() : std::error_code();
  return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_dir_fd(std::exchange(other.m_dir_fd, -1)), m_fd(std::exchange(other.m_fd, -1)),
      m_temp_name(std::move(other.m_temp_name)), m_name(std::move(other.m_name))
{
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept
{
  if (this != &other) {
    discard();
    m_dir_fd = std::exchange(other.m_dir_fd, -1);
    m_fd = std::exchange(other.m_fd, -1);
    m_temp_name = std::move(other.m_temp_name);
    m_name = std::move(other.m_name);
  }
  return *this;
}

ReplacementFile::~ReplacementFile()
{
  discard();
}

std::error_code ReplacementFile::write(const char* data, std::size_t size)
{
  return write_fully(m_fd, data, size);
}

std::error_code ReplacementFile::commit()
{
  // The data reaches the disk before the name does, so that after a crash the name never stands
  // for a file whose content was lost.
  if (std::error_code ec = sync_descriptor(m_fd)) {
    return ec;
  }
  if (close(std::exchange(m_fd, -1)) != 0) {
    return last_error();
  }
  // rename replaces a link standing at the name instead of writing through it.
  if (renameat(m_dir_fd, m_temp_name.c_str(), m_dir_fd, m_name.c_str()) != 0) {
    return last_error();
  }
  m_temp_name.clear();
  close_quietly(std::exchange(m_dir_fd, -1));
  return {};
}

void ReplacementFile::discard() noexcept
{
  close_quietly(std::exchange(m_fd, -1));
  if (m_dir_fd >= 0 && !m_temp_name.empty()) {
    unlinkat(m_dir_fd, m_temp_name.c_str(), 0);
  }
  m_temp_name.clear();
  close_quietly(std::exchange(m_dir_fd, -1));
}

} // namespace quarzel::platform
