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

AppendFile AppendFile::open(const std::filesystem::path& path, std::error_code& ec)
{
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, as with
  // O_APPEND, also when another process appends at the same time. The handle is not inheritable.
  // A new file takes the permissions of its directory: the user's profile is private already.
  HANDLE file = CreateFileW(path.c_str(),
                            FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr,
                            OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ec = windows::last_error();
    return {};
  }
  ec.clear();
  return AppendFile(reinterpret_cast<std::intptr_t>(file));
}

void AppendFile::close() noexcept
{
  if (is_open()) {
    CloseHandle(as_handle(std::exchange(m_handle, k_closed)));
  }
}

std::error_code AppendFile::write(std::string_view data)
{
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(as_handle(m_handle), data.data(), size, &written, nullptr)) {
      return windows::last_error();
    }
    data.remove_prefix(written);
  }
  return {};
}

std::error_code make_directory(const std::filesystem::path& dir, unsigned /*mode*/)
{
  // There are no permission bits: a new directory takes the permissions of its parent.
  if (CreateDirectoryW(dir.c_str(), nullptr)) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {static_cast<int>(error), std::system_category()};
}

} // namespace quarzel::platform
