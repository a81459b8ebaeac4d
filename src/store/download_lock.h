#pragma once

#include "common/cancellation.h"
#include "platform/file_lock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

inline constexpr std::chrono::seconds DOWNLOAD_LOCK_TIMEOUT{120};
// How long a wait for the download lock goes on before the user is told who holds it.
inline constexpr std::chrono::seconds DOWNLOAD_LOCK_NOTICE_AFTER{2};

// Who holds the download lock, as the holder notes it in the lock file.
struct LockHolder
{
  std::int64_t pid = 0;
  std::string version;      // the version it installs
  std::int64_t started = 0; // seconds since the epoch
  bool operator==(const LockHolder&) const = default;
};

// The holder's note: one line of text, ending in a newline.
std::string format_lock_record(const LockHolder& holder);
// The holder a note names; nothing when the text is not one whole, well-formed note.
std::optional<LockHolder> parse_lock_record(std::string_view text);

// The line that tells a waiting user who holds the lock; `now` (seconds since the epoch) decides
// whether the start needs its date. A start that no local calendar date holds is left out.
std::string lock_waiting_notice(const std::optional<LockHolder>& holder, std::int64_t now);
// The line that says a wait for the lock in `download_dir` ended without it.
std::string lock_gave_up_notice(const std::filesystem::path& download_dir,
                                const std::optional<LockHolder>& holder,
                                std::chrono::milliseconds waited);

// The download lock as a look that changes nothing finds it.
struct DownloadLockState
{
  bool held = false;
  std::optional<LockHolder> holder; // while held, the holder's note when it is a whole one
};

// Looks at the download lock of `download_dir` without creating, locking for long or writing
// anything. Nothing when there is no lock file or it cannot be opened.
std::optional<DownloadLockState> look_at_download_lock(const std::filesystem::path& download_dir);

// What a waiting user is shown of the holder's download while the wait goes on.
class HolderProgressDisplay
{
public:
  virtual ~HolderProgressDisplay() = default;
  // The holder's partial download of its version has grown to `bytes`.
  virtual void advanced(const LockHolder& holder, std::uint64_t bytes) = 0;
  // The wait is over, or about to be given up: nothing of the holder's is shown any more (may be
  // called more than once).
  virtual void ended() = 0;
};

struct LockWait
{
  std::chrono::milliseconds timeout = DOWNLOAD_LOCK_TIMEOUT;
  std::chrono::milliseconds notice_after = DOWNLOAD_LOCK_NOTICE_AFTER;
  // False for the background download: the client runs on that terminal, so only the log hears.
  bool tell_user = true;
  // Shown the holder's progress once the user has been told who holds the lock; none: nothing.
  HolderProgressDisplay* display = nullptr;
  // The wait ends at once, throwing Cancelled, when the user asks to stop.
  Cancellation cancel{};
};

// The download lock of a download directory: an OS lock on its "downloadlck" file, which names
// its holder while the lock is held for an install. Nothing is created until it is acquired;
// released on destruction.
class DownloadLock
{
public:
  explicit DownloadLock(const std::filesystem::path& download_dir);
  ~DownloadLock();
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;

  // Acquires the lock to install `version`, waiting up to wait.timeout since the holder last got
  // further (its partial download of the version it installs grew: a live holder that makes
  // progress is waited for), and notes this process as its holder. A wait longer than wait.notice_after says
  // once who holds the lock (on the error stream when it is a terminal and wait.tell_user); a wait that ends
  // without the lock says so (on the error stream when wait.tell_user) and returns false. Fails when the lock
  // cannot be taken at all (a link or anything but a regular file at "downloadlck" among others), having said
  // why on the error stream when wait.tell_user.
  Expected<bool, platform::LockFailure> acquire_for_install(const std::string& version,
                                                            const LockWait& wait = {});
  // Acquires the lock without waiting, for work that is optional. True if acquired, false when
  // another process holds it, or why "downloadlck" cannot be opened or locked (in_the_way when
  // something other than a regular file stands there: a link is never followed).
  Expected<bool, platform::LockFailure> try_acquire();
  // Forgets the holder's note and releases the lock, if held.
  void release();
  bool held() const { return m_lock.held(); }

private:
  void note_holder(const std::string& text);

  std::filesystem::path m_download_dir;
  platform::FileLock m_lock;
};

} // namespace quarzel
