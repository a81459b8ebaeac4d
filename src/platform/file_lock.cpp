#include "platform/file_lock.h"

#include "platform/files.h"
#include "platform/lock_file.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace quarzel::platform {

namespace {

// Short enough that a waiter notices a released lock quickly, long enough that a 120-second wait
// costs nothing measurable.
constexpr std::chrono::milliseconds k_poll_interval{50};

std::string describe(const std::filesystem::path& path, const char* what, const std::error_code& ec)
{
  return "Cannot " + std::string(what) + " lock file " + path.string() + ": " + ec.message();
}

// Something other than a regular file at the lock's path is no passing failure: it stays until
// someone removes it, so the message says what it is and what to do.
LockFailure open_failure(const std::filesystem::path& path, const std::error_code& ec)
{
  const bool in_the_way = non_regular_entry(path).has_value();
  return {"Cannot open lock file " + path.string() + ": " + open_failure_text(path, ec) +
              (in_the_way ? "; remove it" : ""),
          in_the_way};
}

} // namespace

FileLock::FileLock(std::filesystem::path path) : m_path(std::move(path)) {}

FileLock::~FileLock()
{
  release();
}

Expected<bool, LockFailure> FileLock::acquire(std::chrono::milliseconds timeout,
                                              const WaitObserver& observer,
                                              const std::function<bool()>& progressed)
{
  if (held()) {
    return true;
  }
  const auto opened = lock_file::open(m_path);
  if (!opened) {
    return unexpected(open_failure(m_path, opened.error()));
  }
  const std::intptr_t handle = *opened;
  // The lock belongs to the open file (flock's open file description, LockFileEx's handle), so one
  // is kept for the whole wait and, once locked, until release(); closing it is what frees the
  // lock (also when the process dies).
  m_handle = handle;
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + timeout;
  for (;;) {
    const auto locked = lock_file::lock_without_waiting(handle);
    if (!locked) {
      lock_file::close(std::exchange(m_handle, k_closed));
      return unexpected(LockFailure{describe(m_path, "lock", locked.error()), false});
    }
    if (*locked) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    bool giving_up = false;
    try {
      if (progressed && progressed()) {
        deadline = now + timeout;
      }
      giving_up = now >= deadline;
      if (observer) {
        observer(now - started, giving_up);
      }
    } catch (...) {
      lock_file::close(std::exchange(m_handle, k_closed));
      throw;
    }
    if (giving_up) {
      lock_file::close(std::exchange(m_handle, k_closed));
      return false;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(k_poll_interval, deadline - now));
  }
  m_held = true;
  return true;
}

Expected<bool, LockFailure> FileLock::try_acquire()
{
  if (held()) {
    return true;
  }
  const auto opened = lock_file::open(m_path);
  if (!opened) {
    return unexpected(open_failure(m_path, opened.error()));
  }
  const std::intptr_t handle = *opened;
  const auto locked = lock_file::lock_without_waiting(handle);
  if (!locked) {
    lock_file::close(handle);
    return unexpected(LockFailure{describe(m_path, "lock", locked.error()), false});
  }
  if (!*locked) {
    lock_file::close(handle);
    return false;
  }
  m_handle = handle;
  m_held = true;
  return true;
}

void FileLock::release()
{
  if (!held()) {
    return;
  }
  m_held = false;
  lock_file::close(std::exchange(m_handle, k_closed));
}

Expected<void, std::error_code> FileLock::write_note(std::string_view text)
{
  if (!held()) {
    return unexpected(std::make_error_code(std::errc::operation_not_permitted));
  }
  return lock_file::write_content(m_handle, text);
}

std::optional<LockProbe> probe_lock(const std::filesystem::path& path, std::size_t note_limit)
{
  constexpr open_file::Request k_probe = {.access = open_file::Access::read,
                                          .creation = open_file::Creation::open_existing,
                                          .follow_links = false,
                                          .regular_only = true};
  const auto opened = open_file::open(path, k_probe);
  if (!opened) {
    return std::nullopt;
  }
  const std::intptr_t handle = *opened;
  LockProbe probe;
  const auto locked = lock_file::lock_without_waiting(handle);
  probe.held = locked && !*locked;
  if (probe.held) {
    // Read while the holder still holds it: a note read later may be a newer holder's.
    if (auto note = lock_file::read_content(handle, note_limit)) {
      probe.note = std::move(*note);
    }
  }
  lock_file::close(handle);
  if (!locked) {
    return std::nullopt;
  }
  return probe;
}

std::optional<std::string> FileLock::read_note(std::size_t limit) const
{
  if (m_handle == k_closed) {
    return std::nullopt;
  }
  auto text = lock_file::read_content(m_handle, limit);
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

} // namespace quarzel::platform
