#include "platform/lock_file.h"

#include "platform/windows_text.h"

#include <windows.h>

namespace quarzel::platform::lock_file {

namespace {

HANDLE as_handle(std::intptr_t handle)
{
  return reinterpret_cast<HANDLE>(handle);
}

} // namespace

std::intptr_t open(const std::filesystem::path& path, std::error_code& ec)
{
  // Not inheritable: the client must not hold the lock for its whole run. Shared for reading and
  // writing, so that other processes can open it to wait for the lock.
  HANDLE file = CreateFileW(path.c_str(),
                            GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr,
                            OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ec = file == INVALID_HANDLE_VALUE ? windows::last_error() : std::error_code();
  return reinterpret_cast<std::intptr_t>(file);
}

bool lock_without_waiting(std::intptr_t handle, std::error_code& ec)
{
  // One byte at offset 0 stands for the whole file; it may lie beyond the end of the (empty)
  // file. The lock belongs to this handle, so a second handle in this process is excluded too,
  // like a second open file description with flock.
  OVERLAPPED at_start = {};
  if (LockFileEx(
          as_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start)) {
    ec.clear();
    return true;
  }
  const DWORD error = GetLastError();
  ec = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
           ? std::error_code()
           : std::error_code(static_cast<int>(error), std::system_category());
  return false;
}

void close(std::intptr_t handle)
{
  // Closing frees the lock, but only once the system gets round to it; unlocking first frees it
  // at once for a waiter.
  OVERLAPPED at_start = {};
  UnlockFileEx(as_handle(handle), 0, 1, 0, &at_start);
  CloseHandle(as_handle(handle));
}

} // namespace quarzel::platform::lock_file
