#include "platform/open_file.h"

#include "platform/windows_text.h"

#include <windows.h>

#include <cwchar>

namespace quarzel::platform::open_file {

namespace {

DWORD access_for(Access access)
{
  switch (access) {
  case Access::read:
    return GENERIC_READ;
  case Access::read_write:
    return GENERIC_READ | GENERIC_WRITE;
  case Access::write:
    return GENERIC_WRITE;
  case Access::append:
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, as with
    // O_APPEND, also when another process appends at the same time.
    return FILE_APPEND_DATA | SYNCHRONIZE;
  }
  return GENERIC_READ;
}

DWORD disposition_for(Creation creation)
{
  switch (creation) {
  case Creation::create_new:
    return CREATE_NEW;
  case Creation::open_existing:
    return OPEN_EXISTING;
  case Creation::open_or_create:
    break;
  }
  return OPEN_ALWAYS;
}

// The null device is a character device that no handle names apart from the others (a console,
// a serial port): it is known by its reserved name, "NUL" in any case and in any folder.
bool names_null_device(const std::filesystem::path& path, HANDLE file)
{
  return GetFileType(file) == FILE_TYPE_CHAR && _wcsicmp(path.filename().c_str(), L"NUL") == 0;
}

// A link or junction opened itself (FILE_FLAG_OPEN_REPARSE_POINT) is refused here, and so is
// anything but a file on a disk (a pipe, a console, a device), the null device aside when the
// request allows it. A directory never gets this far: it cannot be opened without
// FILE_FLAG_BACKUP_SEMANTICS.
Expected<void, std::error_code>
check_opened(const std::filesystem::path& path, HANDLE file, const Request& request)
{
  if (!request.follow_links) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
      return unexpected(windows::last_error());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
  }
  if (request.regular_only && GetFileType(file) != FILE_TYPE_DISK &&
      !(request.null_device_too && names_null_device(path, file))) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return {};
}

} // namespace

Expected<std::intptr_t, std::error_code> open(const std::filesystem::path& path, const Request& request)
{
  // Not inheritable (no security attributes). Shared for reading, writing and deletion, so that
  // other processes can open the lock file to wait for the lock, and append to the log.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (request.follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE file = CreateFileW(path.c_str(),
                            access_for(request.access),
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr,
                            disposition_for(request.creation),
                            flags,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return unexpected(windows::last_error());
  }
  if (const auto checked = check_opened(path, file, request); !checked) {
    CloseHandle(file);
    return unexpected(checked.error());
  }
  return reinterpret_cast<std::intptr_t>(file);
}

void close(std::intptr_t handle)
{
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace quarzel::platform::open_file
