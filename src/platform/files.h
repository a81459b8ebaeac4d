#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quarzel::platform {

// A file opened for appending only, never inherited by child processes. Each write goes to the
// end of the file in one piece where the system allows it, so that processes sharing the file
// (the bootstrap and its background download) do not interleave within a write. Closed on
// destruction.
class AppendFile
{
public:
  // Opens `path` for appending, creating it private to the user (mode 0600) when absent.
  static AppendFile open(const std::filesystem::path& path, std::error_code& ec);

  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends all of `data`.
  std::error_code write(std::string_view data);
  bool is_open() const { return m_handle != k_closed; }

private:
  static constexpr std::intptr_t k_closed = -1;
  explicit AppendFile(std::intptr_t handle) : m_handle(handle) {}
  void close() noexcept;
  std::intptr_t m_handle = k_closed; // the system's descriptor or handle
};

// Creates `dir` with permission bits `mode` (subject to the file-creation mask; ignored where
// there are no such bits). Does not create parents. Returns the failure; std::errc::file_exists
// when something is already there.
std::error_code make_directory(const std::filesystem::path& dir, unsigned mode);

} // namespace quarzel::platform
