#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace quarzel::platform {

// Reads the whole file at `path` into `content`. Returns the failure (a directory fails too).
std::error_code read_file(const std::filesystem::path& path, std::string& content);

// Reads the file at `path` into `content` when it is a regular file (links followed) of at most
// `max_size` bytes. Anything else fails at once (std::errc::invalid_argument): it is opened without
// blocking, so a FIFO never waits for a writer and a device is never read. A larger file fails
// with std::errc::file_too_large once `max_size` bytes have been read.
std::error_code
read_regular_file(const std::filesystem::path& path, std::size_t max_size, std::string& content);

// Whether the file at `path` (links followed) can be opened for reading: it is opened without
// blocking and closed again, and nothing is read. A directory fails (std::errc::is_a_directory).
std::error_code check_readable(const std::filesystem::path& path);

// Makes `content` the whole content of the regular file at `path`, creating it with default
// permissions when absent. A link there is never followed, and it and anything else but a regular
// file fail at once, without blocking and without being written to.
std::error_code write_regular_file(const std::filesystem::path& path, std::string_view content);

// Flushes the file or directory at `path` (links followed) to the disk, so that it survives a
// power loss; for a directory, the entries it holds.
std::error_code sync_to_disk(const std::filesystem::path& path);

// A directory held open, so that what lies below it is reached one step at a time and a link
// that stands in the way is never followed. Closed on destruction.
class OpenDirectory
{
public:
  // Opens `path` itself (following links: it is the caller's own directory).
  static OpenDirectory open(const std::filesystem::path& path, std::error_code& ec);

  OpenDirectory();
  OpenDirectory(OpenDirectory&& other) noexcept;
  OpenDirectory& operator=(OpenDirectory&& other) noexcept;
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory();

  // Opens the entry `name` of this directory as a directory, creating it when absent. Fails when
  // a link or anything but a directory stands there.
  OpenDirectory open_or_create_subdirectory(const std::string& name, std::error_code& ec) const;

  bool is_open() const;

private:
  friend class ReplacementFile;
  struct State; // the system's handle on the directory
  explicit OpenDirectory(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// A file that replaces the entry `name` of a directory once committed. It is written under a
// temporary name (created new, never through a link) and then renamed over `name`, so a reader
// sees the old entry or the whole new file; a link at `name` is replaced, not followed, and a
// directory there makes the commit fail. Dropped uncommitted, the temporary file is removed.
class ReplacementFile
{
public:
  static ReplacementFile create(const OpenDirectory& dir, const std::string& name, std::error_code& ec);

  ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Appends `size` bytes.
  std::error_code write(const char* data, std::size_t size);
  // Flushes the file to the disk, closes it and moves it into place. The directory entry is not
  // flushed: the caller syncs the directory once all its files are in place.
  std::error_code commit();

private:
  struct State; // the open temporary file and where it goes; removes the file unless committed
  std::unique_ptr<State> m_state;
};

} // namespace quarzel::platform
