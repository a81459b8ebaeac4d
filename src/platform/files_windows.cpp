/*
 * Does the same work through Win32 calls. AppendFile keeps its handle as an integer, converted
 * back for each call, and failures carry Windows error codes except where a portable one is
 * needed.
 */
#include "platform/files.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace quarzel::platform {

namespace {

HANDLE as_handle(std::intptr_t handle)
{
  return reinterpret_cast<HANDLE>(handle);
}

} // namespace

void AppendFile::close() noexcept
{
  if (is_open()) {
    CloseHandle(as_handle(std::exchange(m_handle, k_closed)));
  }
}

Expected<void, std::error_code> AppendFile::write(std::string_view data)
{
  while (!data.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 3 GiB
    // takes at least three calls. The minimum is taken before the cast, which would turn 4 GiB
    // into 0.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(as_handle(m_handle), data.data(), size, &written, nullptr)) {
      return unexpected(windows::last_error());
    }
    data.remove_prefix(written);
  }
  return {};
}

Expected<void, std::error_code> make_directory(const std::filesystem::path& dir, unsigned /*mode*/)
{
  // There are no permission bits: a new directory takes the permissions of its parent.
  if (CreateDirectoryW(dir.c_str(), nullptr)) {
    return {};
  }
  const DWORD error = GetLastError();
  // Mapped to the portable code that the header promises for an entry already there.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return unexpected(std::make_error_code(std::errc::file_exists));
  }
  return unexpected(std::error_code(static_cast<int>(error), std::system_category()));
}

std::optional<std::string> non_regular_entry(const std::filesystem::path& path)
{
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  // Tested before the directory bit, because a junction carries both attributes and would
  // otherwise be called a directory.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "a symbolic link or junction";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "a directory";
  }
  return std::nullopt;
}

} // namespace quarzel::platform
