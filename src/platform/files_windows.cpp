#include "platform/files.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarzel::platform {

namespace {

HANDLE as_handle(std::intptr_t handle)
{
  return reinterpret_cast<HANDLE>(handle);
}

std::error_code error_of(DWORD error)
{
  return {static_cast<int>(error), std::system_category()};
}

Expected<void, std::error_code> remove_with_attributes(const std::wstring& path, DWORD attributes);

// Everything in the directory `dir`, which is no link; carries on past failures, and gives the first.
Expected<void, std::error_code> remove_contents(const std::wstring& dir)
{
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      return {}; // not even "." and "..": nothing to remove
    }
    return unexpected(error_of(error));
  }
  // Removing entries while searching may skip some: collect first.
  std::vector<std::pair<std::wstring, DWORD>> children;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      children.emplace_back(dir + L"\\" + found.cFileName, found.dwFileAttributes);
    }
  } while (FindNextFileW(search, &found));
  const DWORD ended = GetLastError();
  FindClose(search);
  Expected<void, std::error_code> result;
  if (ended != ERROR_NO_MORE_FILES) {
    result = unexpected(error_of(ended));
  }
  for (const auto& [child, attributes] : children) {
    if (auto removed = remove_with_attributes(child, attributes); !removed && result) {
      result = removed;
    }
  }
  return result;
}

Expected<void, std::error_code> remove_with_attributes(const std::wstring& path, DWORD attributes)
{
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link or junction to a directory is itself a directory entry: removed as one, never entered.
  Expected<void, std::error_code> result;
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    result = remove_contents(path);
  }
  if (!(directory ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) && result) {
    result = unexpected(windows::last_error());
  }
  return result;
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

std::uintmax_t AppendFile::size() const
{
  LARGE_INTEGER size = {};
  if (GetFileType(as_handle(m_handle)) != FILE_TYPE_DISK || !GetFileSizeEx(as_handle(m_handle), &size)) {
    return 0;
  }
  return static_cast<std::uintmax_t>(size.QuadPart);
}

bool AppendFile::is_file_at(const std::filesystem::path& path) const
{
  BY_HANDLE_FILE_INFORMATION open_info = {};
  if (!GetFileInformationByHandle(as_handle(m_handle), &open_info)) {
    return false;
  }
  // Opened for no access at all: this only reads the file's identity, and shares everything.
  const HANDLE at_path = CreateFileW(path.c_str(),
                                     0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr,
                                     OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
  if (at_path == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION path_info = {};
  const bool read = GetFileInformationByHandle(at_path, &path_info) != 0;
  CloseHandle(at_path);
  return read && open_info.dwVolumeSerialNumber == path_info.dwVolumeSerialNumber &&
         open_info.nFileIndexHigh == path_info.nFileIndexHigh &&
         open_info.nFileIndexLow == path_info.nFileIndexLow;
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

Expected<void, std::error_code> remove_entry(const std::filesystem::path& path)
{
  // GetFileAttributesW looks at the entry itself: a link's attributes, not its target's.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return {};
    }
    return unexpected(error_of(error));
  }
  return remove_with_attributes(path.wstring(), attributes);
}

} // namespace quarzel::platform
