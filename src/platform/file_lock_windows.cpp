#include "platform/lock_file.h"

#include "platform/windows_text.h"

#include <windows.h>

namespace quarzel::platform::lock_file {

namespace {

HANDLE as_handle(std::intptr_t handle)
{
  return reinterpret_cast<HANDLE>(handle);
}

// The locked byte lies far beyond anything written into the file: LockFileEx locks are mandatory
// for the range they cover, and a waiter must still read the holder's note at the start of the file.
OVERLAPPED at_lock_byte()
{
  // 1 GiB: within reach of every file system's file size limit, far beyond any note.
  OVERLAPPED at = {};
  at.Offset = 0x40000000;
  return at;
}

OVERLAPPED at_start()
{
  return {};
}

} // namespace

Expected<std::intptr_t, std::error_code> open(const std::filesystem::path& path)
{
  return open_file::open(path, k_lock_file);
}

Expected<bool, std::error_code> lock_without_waiting(std::intptr_t handle)
{
  // One byte stands for the whole file; it lies beyond the end of the file, which Windows allows.
  // The lock belongs to this handle, so a second handle in this process is excluded too, like a
  // second open file description with flock.
  OVERLAPPED at = at_lock_byte();
  if (LockFileEx(as_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    return false;
  }
  return unexpected(std::error_code(static_cast<int>(error), std::system_category()));
}

Expected<void, std::error_code> write_content(std::intptr_t handle, std::string_view text)
{
  // Written over the old content and cut to length afterwards, as on POSIX: a reader in between
  // sees the new line whole up to its end.
  OVERLAPPED at = at_start();
  DWORD written = 0;
  if (!WriteFile(as_handle(handle), text.data(), static_cast<DWORD>(text.size()), &written, &at) ||
      written != text.size()) {
    return unexpected(windows::last_error());
  }
  FILE_END_OF_FILE_INFO end = {};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(text.size());
  if (!SetFileInformationByHandle(as_handle(handle), FileEndOfFileInfo, &end, sizeof(end))) {
    return unexpected(windows::last_error());
  }
  return {};
}

Expected<std::string, std::error_code> read_content(std::intptr_t handle, std::size_t limit)
{
  std::string text(limit, '\0');
  OVERLAPPED at = at_start();
  DWORD read = 0;
  if (!ReadFile(as_handle(handle), text.data(), static_cast<DWORD>(limit), &read, &at) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    return unexpected(windows::last_error());
  }
  text.resize(read);
  return text;
}

void close(std::intptr_t handle)
{
  // Closing frees the lock, but only once the system gets round to it; unlocking first frees it
  // at once for a waiter.
  OVERLAPPED at = at_lock_byte();
  UnlockFileEx(as_handle(handle), 0, 1, 0, &at);
  CloseHandle(as_handle(handle));
}

} // namespace quarzel::platform::lock_file
