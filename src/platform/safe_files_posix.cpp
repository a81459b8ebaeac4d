#include "platform/safe_files.h"

#include "platform/open_file.h"
#include "platform/ownership_bits.h"
#include "platform/write_out.h"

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

class Descriptor
{
public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() { close_quietly(m_fd); }
  Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept
  {
    if (this != &other) {
      close_quietly(std::exchange(m_fd, other.release()));
    }
    return *this;
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

private:
  int m_fd;
};

// Files are written one at a time and each temporary name is gone once its file is committed or
// dropped, so the pid keeps the name apart from other processes; `attempt` steps over a stale one.
std::string temporary_name(int attempt)
{
  return ".quarzel-extract-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
}

Expected<void, std::error_code> require_regular_file(int fd)
{
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    return unexpected(last_error());
  }
  if (!S_ISREG(info.st_mode)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return {};
}

// What `fd` holds from where it stands; more than `max_size` bytes fail.
Expected<std::string, std::error_code> read_all(int fd, std::size_t max_size)
{
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return unexpected(last_error());
    }
    if (got == 0) {
      return content;
    }
    if (static_cast<std::size_t>(got) > max_size - content.size()) {
      return unexpected(std::make_error_code(std::errc::file_too_large));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Expected<void, std::error_code> write_fully(int fd, const char* data, std::size_t size)
{
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return unexpected(last_error());
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Expected<void, std::error_code> sync_descriptor(int fd)
{
#ifdef F_FULLFSYNC
  // On macOS fsync leaves the data in the drive's cache; F_FULLFSYNC reaches the medium. Some file
  // systems refuse it, and fsync is then the best there is.
  if (fcntl(fd, F_FULLFSYNC) == 0) {
    return {};
  }
#endif
  if (fsync(fd) != 0) {
    return unexpected(last_error());
  }
  return {};
}

} // namespace

Expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                         std::size_t max_size)
{
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It does not change
  // how a regular file reads.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    return unexpected(last_error());
  }
  if (const auto regular = require_regular_file(fd.get()); !regular) {
    return unexpected(regular.error());
  }
  return read_all(fd.get(), max_size);
}

struct RegularFileReader::State
{
  State(int descriptor, std::uint64_t file_size) : fd(descriptor), size(file_size) {}
  Descriptor fd;
  std::uint64_t size;
};

RegularFileReader::RegularFileReader() = default;
RegularFileReader::RegularFileReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept = default;
RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept = default;
RegularFileReader::~RegularFileReader() = default;

Expected<RegularFileReader, std::error_code> RegularFileReader::open(const std::filesystem::path& path,
                                                                     LinkAtEnd link)
{
  // As read_regular_file: a FIFO is not waited on, a terminal not taken over.
  const int no_follow = link == LinkAtEnd::refuse ? O_NOFOLLOW : 0;
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
  struct stat info = {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    return unexpected(last_error());
  }
  if (!S_ISREG(info.st_mode)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return RegularFileReader(std::make_unique<State>(fd.release(), static_cast<std::uint64_t>(info.st_size)));
}

std::uint64_t RegularFileReader::size() const
{
  return m_state->size;
}

Expected<std::size_t, std::error_code> RegularFileReader::read(char* buffer, std::size_t size)
{
  for (;;) {
    const ssize_t got = ::read(m_state->fd.get(), buffer, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return unexpected(last_error());
    }
  }
}

Expected<std::size_t, std::error_code>
RegularFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::size_t{0};
  }
  for (;;) {
    const ssize_t got = ::pread(m_state->fd.get(), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return unexpected(last_error());
    }
  }
}

Expected<void, std::error_code> check_readable(const std::filesystem::path& path)
{
  // O_NONBLOCK, O_NOCTTY: as for reading, a FIFO is not waited on and a terminal not taken over.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return unexpected(last_error());
  }
  struct stat info = {};
  std::error_code ec;
  if (fstat(fd, &info) != 0) {
    ec = last_error();
  } else if (S_ISDIR(info.st_mode)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  }
  close(fd);
  return expected_from(ec);
}

Expected<void, std::error_code> write_regular_file(const std::filesystem::path& path,
                                                   std::string_view content)
{
  // Not truncated on open: only once the type is known to be a regular file.
  const auto opened = open_file::open(path, open_file::k_written_in_place);
  if (!opened) {
    return unexpected(opened.error());
  }
  const int fd = static_cast<int>(*opened);
  Expected<void, std::error_code> written;
  if (ftruncate(fd, 0) != 0) {
    written = unexpected(last_error());
  } else {
    written = write_fully(fd, content.data(), content.size());
  }
  if (close(fd) != 0 && written) {
    return unexpected(last_error());
  }
  return written;
}

Expected<void, std::error_code> sync_to_disk(const std::filesystem::path& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return unexpected(last_error());
  }
  const auto synced = sync_descriptor(fd);
  close(fd);
  return synced;
}

struct OpenDirectory::State
{
  explicit State(int descriptor) : fd(descriptor) {}
  Descriptor fd;
};

OpenDirectory::OpenDirectory() = default;
OpenDirectory::OpenDirectory(std::unique_ptr<State> state) : m_state(std::move(state)) {}
OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept = default;
OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept = default;
OpenDirectory::~OpenDirectory() = default;

bool OpenDirectory::is_open() const
{
  return m_state != nullptr;
}

Expected<OpenDirectory, std::error_code> OpenDirectory::open(const std::filesystem::path& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return unexpected(last_error());
  }
  return OpenDirectory(std::make_unique<State>(fd));
}

Expected<OpenDirectory, std::error_code>
OpenDirectory::open_or_create_subdirectory(const std::string& name) const
{
  // O_NOFOLLOW makes a link at `name` fail (ELOOP) instead of leading out of this directory.
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int dir_fd = m_state->fd.get();
  int fd = openat(dir_fd, name.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      return unexpected(last_error());
    }
    fd = openat(dir_fd, name.c_str(), flags);
  }
  if (fd < 0) {
    return unexpected(last_error());
  }
  return OpenDirectory(std::make_unique<State>(fd));
}

Expected<OpenDirectory, std::error_code> OpenDirectory::create_subdirectory(const std::string& name,
                                                                            unsigned mode) const
{
  const int dir_fd = m_state->fd.get();
  // mkdirat never follows a link at `name`: anything there fails with EEXIST.
  if (mkdirat(dir_fd, name.c_str(), 0700) != 0) {
    return unexpected(last_error());
  }
  Descriptor fd(openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    return unexpected(last_error());
  }
  // Made private first and opened own before the bits are widened: the mask cannot narrow them.
  if (fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return unexpected(last_error());
  }
  return OpenDirectory(std::make_unique<State>(fd.release()));
}

std::optional<Ownership> OpenDirectory::ownership() const
{
  struct stat info = {};
  if (fstat(m_state->fd.get(), &info) != 0) {
    return std::nullopt;
  }
  return ownership_from_bits(static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode));
}

Expected<void, std::error_code> OpenDirectory::set_file_permissions(const std::string& name,
                                                                    unsigned mode) const
{
  Descriptor fd(
      openat(m_state->fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    return unexpected(last_error());
  }
  if (const auto regular = require_regular_file(fd.get()); !regular) {
    return regular;
  }
  if (fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return unexpected(last_error());
  }
  return {};
}

Expected<void, std::error_code>
OpenDirectory::move_entry(const std::string& name, const OpenDirectory& to, const std::string& to_name) const
{
  if (renameat(m_state->fd.get(), name.c_str(), to.m_state->fd.get(), to_name.c_str()) != 0) {
    return unexpected(last_error());
  }
  return {};
}

struct ReplacementFile::State
{
  explicit State(int dir_descriptor) : dir_fd(dir_descriptor) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  Descriptor dir_fd;
  Descriptor fd{-1};
  std::string temp_name;
  std::string name;

  ~State()
  {
    close_quietly(fd.release());
    if (!temp_name.empty()) {
      unlinkat(dir_fd.get(), temp_name.c_str(), 0);
    }
  }
};

ReplacementFile::ReplacementFile() = default;
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept = default;
ReplacementFile::~ReplacementFile() = default;

Expected<ReplacementFile, std::error_code> ReplacementFile::create(const OpenDirectory& dir,
                                                                   const std::string& name)
{
  const int dir_fd = fcntl(dir.m_state->fd.get(), F_DUPFD_CLOEXEC, 0);
  if (dir_fd < 0) {
    return unexpected(last_error());
  }
  auto state = std::make_unique<State>(dir_fd);
  state->name = name;
  // O_EXCL never follows a link and never opens an existing file; a stale name is skipped.
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp_name = temporary_name(attempt);
    fd = openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      state->temp_name = std::move(temp_name);
      break;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return unexpected(last_error());
  }
  state->fd = Descriptor(fd);
  ReplacementFile file;
  file.m_state = std::move(state);
  return file;
}

Expected<void, std::error_code> ReplacementFile::write(const char* data, std::size_t size)
{
  return write_fully(m_state->fd.get(), data, size);
}

void ReplacementFile::start_writing_out() const noexcept
{
  write_out::start(m_state->fd.get());
}

Expected<void, std::error_code> ReplacementFile::commit()
{
  // The data reaches the disk before the name does, so that after a crash the name never stands
  // for a file whose content was lost.
  if (auto synced = sync_descriptor(m_state->fd.get()); !synced) {
    return synced;
  }
  if (close(m_state->fd.release()) != 0) {
    return unexpected(last_error());
  }
  // rename replaces a link standing at the name instead of writing through it.
  const int dir_fd = m_state->dir_fd.get();
  if (renameat(dir_fd, m_state->temp_name.c_str(), dir_fd, m_state->name.c_str()) != 0) {
    return unexpected(last_error());
  }
  m_state->temp_name.clear();
  m_state.reset();
  return {};
}

} // namespace quarzel::platform
