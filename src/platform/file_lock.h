#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quarzel::platform {

// An OS advisory lock on a file that stays open while held (flock on POSIX, LockFileEx on
// Windows). The OS frees it when the holder dies. Child processes never inherit it.
class FileLock
{
public:
  explicit FileLock(std::filesystem::path path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Acquire the lock, polling until `timeout` has passed. Returns true if acquired. Throws Error
  // when the lock file cannot be created or locked at all.
  bool acquire(std::chrono::milliseconds timeout);
  // Acquire without waiting. Returns true if acquired; false when another process holds it or the
  // lock file cannot be opened.
  bool try_acquire();
  // Release the lock, if held.
  void release();
  bool held() const { return m_handle != k_closed; }

private:
  std::filesystem::path m_path;
  static constexpr std::intptr_t k_closed = -1;
  std::intptr_t m_handle = k_closed; // the open lock file: a descriptor or a handle
};

} // namespace quarzel::platform
