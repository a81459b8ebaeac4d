#pragma once

#include "platform/expected.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarzel::platform {

// What AppendFile::open accepts at its path.
enum class AppendTo {
  // A regular file, created when absent, or the null device; links followed: a log file of the
  // user's choosing may lie anywhere. Anything else (a FIFO, another device, a directory) fails
  // without being waited on or written to.
  regular_or_null_device,
  // A regular file, created when absent; never reached through a link, and anything else there
  // (a FIFO, a device, a directory) fails without being waited on or written to.
  regular_file,
  // A file created by this call; anything already at the path, a link included, fails.
  new_file,
};

// A file opened for appending only, never inherited by child processes. Each write goes to the
// end of the file in one piece where the system allows it, so that processes sharing the file
// (the bootstrap and its background download) do not interleave within a write. Closed on
// destruction.
class AppendFile
{
public:
  // Opens `path` for appending, creating it private to the user (mode 0600) when absent, if
  // what stands there is what `accepted` allows.
  static Expected<AppendFile, std::error_code> open(const std::filesystem::path& path, AppendTo accepted);

  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends all of `data`.
  Expected<void, std::error_code> write(std::string_view data);
  // Starts what was appended on its way to the disk without waiting (platform/write_out.h).
  void start_writing_out() const noexcept;
  bool is_open() const { return m_handle != k_closed; }

  // The bytes the file holds now (0 for a device, or when the system cannot say).
  std::uintmax_t size() const;

  // Whether `path` (links followed) leads to this very file, and not to one that took its place.
  bool is_file_at(const std::filesystem::path& path) const;

private:
  static constexpr std::intptr_t k_closed = -1;
  explicit AppendFile(std::intptr_t handle) : m_handle(handle) {}
  void close() noexcept;
  std::intptr_t m_handle = k_closed; // the system's descriptor or handle
};

// `path` as the system writes its paths, for a reader: with the system's own separator throughout
// (a home directory joined with "~/.quarzel/log_bootstrap" holds both on Windows).
std::string native_path_text(const std::filesystem::path& path);

// Creates `dir` with permission bits `mode` (subject to the file-creation mask; ignored where
// there are no such bits). Does not create parents. Fails with std::errc::file_exists when
// something is already there.
Expected<void, std::error_code> make_directory(const std::filesystem::path& dir, unsigned mode);

// What stands at `path` when it is not a regular file, for a message: "a symbolic link" (a link is
// named as one, wherever it leads), "a directory", "a FIFO", "a socket", "a device" or "something
// other than a regular file". Nothing when a regular file stands there, or nothing at all.
std::optional<std::string> non_regular_entry(const std::filesystem::path& path);

// Removes whatever stands at `path`, never following a link: a link (or junction) is removed
// itself, whatever it leads to; a directory goes with everything in it, the links in it removed as
// links; anything else (a file, a FIFO) is unlinked. Nothing there is no failure. Fails with the
// first error met, having removed what it could.
Expected<void, std::error_code> remove_entry(const std::filesystem::path& path);

// Why opening the file at `path` failed with `ec`, for a message: what stands there when it is not
// a regular file ("it is a symbolic link, not a regular file"), otherwise the system's text.
std::string open_failure_text(const std::filesystem::path& path, const std::error_code& ec);

} // namespace quarzel::platform
