#pragma once

#include "platform/expected.h"
#include "platform/ownership.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarzel::platform {

// Whether a link at the last step of a path is followed.
enum class LinkAtEnd {
  follow,
  refuse, // the open fails (std::errc::too_many_symbolic_link_levels)
};

// A regular file (links followed unless refused) opened for reading, in pieces. As for
// read_regular_file, it is opened without blocking and anything but a regular file fails at once
// (std::errc::invalid_argument); a file that does not exist fails with
// std::errc::no_such_file_or_directory on every system. Closed on destruction.
class RegularFileReader
{
public:
  // Opens the file at `path`, or gives why it cannot be read.
  static Expected<RegularFileReader, std::error_code> open(const std::filesystem::path& path,
                                                           LinkAtEnd link = LinkAtEnd::follow);

  RegularFileReader();
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&& other) noexcept;
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;
  ~RegularFileReader();

  // The file's size when it was opened.
  std::uint64_t size() const;
  // Reads at most `size` bytes into `buffer`; returns how many, 0 at the end of the file.
  Expected<std::size_t, std::error_code> read(char* buffer, std::size_t size);
  // Reads at most `size` bytes from `offset` on into `buffer`, wherever read() has got to; returns
  // how many, 0 at or past the end of the file. Where read() goes next is left undefined.
  Expected<std::size_t, std::error_code> read_at(std::uint64_t offset, char* buffer, std::size_t size);

private:
  struct State; // the system's handle on the file
  explicit RegularFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

// The content of the file at `path` when it is a regular file (links followed) of at most
// `max_size` bytes. Anything else fails at once (std::errc::invalid_argument): it is opened without
// blocking, so a FIFO never waits for a writer and a device is never read. A larger file fails
// with std::errc::file_too_large once `max_size` bytes have been read.
Expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                         std::size_t max_size);

// Whether the file at `path` (links followed) can be opened for reading: it is opened without
// blocking and closed again, and nothing is read. A directory fails (std::errc::is_a_directory).
Expected<void, std::error_code> check_readable(const std::filesystem::path& path);

// Makes `content` the whole content of the regular file at `path`, creating it with default
// permissions when absent. A link there is never followed, and it and anything else but a regular
// file fail at once, without blocking and without being written to.
Expected<void, std::error_code> write_regular_file(const std::filesystem::path& path,
                                                   std::string_view content);

// Flushes the file or directory at `path` (links followed) to the disk, so that it survives a
// power loss; for a directory, the entries it holds.
Expected<void, std::error_code> sync_to_disk(const std::filesystem::path& path);

// A directory held open, so that what lies below it is reached one step at a time and a link
// that stands in the way is never followed. Closed on destruction.
class OpenDirectory
{
public:
  // Opens `path` itself (following links: it is the caller's own directory).
  static Expected<OpenDirectory, std::error_code> open(const std::filesystem::path& path);

  OpenDirectory();
  OpenDirectory(OpenDirectory&& other) noexcept;
  OpenDirectory& operator=(OpenDirectory&& other) noexcept;
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory();

  // Opens the entry `name` of this directory as a directory, creating it when absent. Fails when
  // a link or anything but a directory stands there.
  Expected<OpenDirectory, std::error_code> open_or_create_subdirectory(const std::string& name) const;
  // Makes the entry `name` of this directory a new directory with exactly the permission bits
  // `mode` (whatever the file-creation mask), and opens it. Fails with std::errc::file_exists when
  // anything, a link included, is already there.
  Expected<OpenDirectory, std::error_code> create_subdirectory(const std::string& name, unsigned mode) const;

  // Who owns this directory and who else may write to it; nothing when it cannot be looked up. As
  // ownership_of: on Windows it counts as the user's and as written by nobody else.
  std::optional<Ownership> ownership() const;
  // Gives the regular file `name` of this directory exactly the permission bits `mode`; a link
  // there is not followed, and it or anything but a regular file fails. Does nothing on Windows.
  Expected<void, std::error_code> set_file_permissions(const std::string& name, unsigned mode) const;
  // Moves the entry `name` of this directory to the entry `to_name` of `to`, on the same file
  // system, in one step: a link at `to_name` is replaced, not followed, and a directory there
  // makes it fail.
  Expected<void, std::error_code>
  move_entry(const std::string& name, const OpenDirectory& to, const std::string& to_name) const;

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
  // Creates the temporary file in `dir` that will replace `name` there.
  static Expected<ReplacementFile, std::error_code> create(const OpenDirectory& dir, const std::string& name);

  ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Appends `size` bytes.
  Expected<void, std::error_code> write(const char* data, std::size_t size);
  // Starts what was written on its way to the disk without waiting (platform/write_out.h), so
  // that the commit of a large file waits less.
  void start_writing_out() const noexcept;
  // Flushes the file to the disk, closes it and moves it into place. The directory entry is not
  // flushed: the caller syncs the directory once all its files are in place.
  Expected<void, std::error_code> commit();

private:
  struct State; // the open temporary file and where it goes; removes the file unless committed
  std::unique_ptr<State> m_state;
};

} // namespace quarzel::platform
