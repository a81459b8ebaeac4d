#pragma once

#include "platform/expected.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarzel::platform {

// Why a lock cannot be taken at all.
struct LockFailure
{
  std::string message; // names the lock file and the reason
  // Something other than a regular file (a link included) stands at the lock file's path: no
  // passing failure, it stays until someone removes it.
  bool in_the_way = false;
};

// An OS advisory lock on a file that stays open while held (flock on POSIX, LockFileEx on
// Windows). The OS frees it when the holder dies. Child processes never inherit it.
class FileLock
{
public:
  // Called while another process holds the lock, after each attempt to take it, with the time
  // waited so far; `giving_up` is true on the last call before acquire() returns false.
  using WaitObserver = std::function<void(std::chrono::steady_clock::duration waited, bool giving_up)>;

  explicit FileLock(std::filesystem::path path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Acquire the lock, polling until `timeout` has passed. Returns true if acquired, false when the
  // wait ended without it, or why the lock file cannot be created or locked at all (among others
  // something other than a regular file at its path: a link is never followed).
  // `observer`, when given, may call read_note() (the file stays open during the wait).
  // `progressed`, when given, is asked after each attempt that failed, before the observer hears
  // of it, and may call read_note() too: true when the holder got further since it was last
  // asked, and `timeout` then counts again from that moment.
  Expected<bool, LockFailure> acquire(std::chrono::milliseconds timeout,
                                      const WaitObserver& observer = {},
                                      const std::function<bool()>& progressed = {});
  // Acquire without waiting. Returns true if acquired, false when another process holds it, or
  // why the lock file cannot be opened or locked.
  Expected<bool, LockFailure> try_acquire();
  // Release the lock, if held.
  void release();
  bool held() const { return m_held; }
  const std::filesystem::path& path() const { return m_path; }

  // Replaces the lock file's content with `text` while the lock is held.
  Expected<void, std::error_code> write_note(std::string_view text);
  // The first `limit` bytes of the lock file, while it is open (held, or during a wait); nothing
  // when it is not open or cannot be read.
  std::optional<std::string> read_note(std::size_t limit) const;

private:
  std::filesystem::path m_path;
  static constexpr std::intptr_t k_closed = -1;
  std::intptr_t m_handle = k_closed; // the open lock file: a descriptor or a handle
  bool m_held = false;
};

// What a look at a lock file, which changes nothing, finds.
struct LockProbe
{
  bool held = false; // another process holds the lock
  std::string note;  // the first bytes of the file, as its holder noted them
};

// Whether a process holds the lock on `path`, found without creating or writing anything: the file
// is opened for reading only (never through a link, only a regular file), locked without waiting
// and closed at once, which frees the lock again. Nothing when there is no such file or it cannot
// be opened or locked.
std::optional<LockProbe> probe_lock(const std::filesystem::path& path, std::size_t note_limit);

} // namespace quarzel::platform
