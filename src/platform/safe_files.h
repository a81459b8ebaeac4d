#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace quarzel::platform {

// Reads the whole file at `path` into `content`. Returns the failure (a directory fails too).
std::error_code read_file(const std::filesystem::path& path, std::string& content);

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
  // Closes the file and moves it into place.
  std::error_code commit();

private:
  struct State; // the open temporary file and where it goes; removes the file unless committed
  std::unique_ptr<State> m_state;
};

} // namespace quarzel::platform
