#include "store/download_lock.h"

#include "common/cli_output.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/version_pattern.h"
#include "platform/system_info.h"
#include "platform/terminal.h"
#include "store/version_store.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

namespace quarzel {

namespace {

// A note is one short line; anything longer is not one.
constexpr std::size_t k_record_limit = 512;

// The value after `key` at the start of `text`, up to the next space (or the end when `last`);
// `text` moves past it.
std::optional<std::string_view> take_field(std::string_view& text, std::string_view key, bool last)
{
  if (!text.starts_with(key)) {
    return std::nullopt;
  }
  text.remove_prefix(key.size());
  const std::size_t end = last ? text.size() : text.find(' ');
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view value = text.substr(0, end);
  text.remove_prefix(last ? end : end + 1);
  return value;
}

std::optional<std::int64_t> whole_number(std::string_view text)
{
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

// When the holder started, in local time; nothing when the note gives a moment no calendar holds
// (any number fits in the note, and the holder's clock may be wrong).
std::optional<std::string> started_text(std::int64_t started, std::int64_t now)
{
  const auto start = platform::local_time(started);
  const auto today = platform::local_time(now);
  const bool same_day =
      start && today && start->tm_year == today->tm_year && start->tm_yday == today->tm_yday;
  return local_time_text(started, same_day ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
}

// How many bytes the partial download of the holder's version holds; nothing when there is none as
// a regular file (the transfer has not begun, or is over).
std::optional<std::uint64_t> partial_download_bytes(const std::filesystem::path& download_dir,
                                                    const LockHolder& holder)
{
  const auto path = package_download_path(holder.version, download_dir);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return std::nullopt;
  }
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return bytes;
}

} // namespace

std::string format_lock_record(const LockHolder& holder)
{
  return fmt::format("pid={} started={} version={}\n", holder.pid, holder.started, holder.version);
}

std::optional<LockHolder> parse_lock_record(std::string_view text)
{
  const std::size_t end_of_line = text.find('\n');
  if (end_of_line == std::string_view::npos) {
    return std::nullopt; // cut short: a holder still writing, or a garbled file
  }
  std::string_view line = text.substr(0, end_of_line);
  const auto pid = take_field(line, "pid=", false);
  const auto started = take_field(line, "started=", false);
  const auto version = take_field(line, "version=", true);
  // The version is shown on the user's terminal; a holder only ever installs a version string.
  if (!pid || !started || !version || !VersionPattern::full_match(*version)) {
    return std::nullopt;
  }
  const auto pid_number = whole_number(*pid);
  const auto started_number = whole_number(*started);
  if (!pid_number || *pid_number == 0 || !started_number) {
    return std::nullopt;
  }
  return LockHolder{*pid_number, std::string(*version), *started_number};
}

std::string lock_waiting_notice(const std::optional<LockHolder>& holder, std::int64_t now)
{
  if (!holder) {
    return "Waiting for the download lock: another process holds it.";
  }
  const auto since = started_text(holder->started, now);
  if (!since) {
    return fmt::format(
        "Waiting for the download lock: process {} is installing {}.", holder->pid, holder->version);
  }
  return fmt::format("Waiting for the download lock: process {} is installing {} since {}.",
                     holder->pid,
                     holder->version,
                     *since);
}

std::string lock_gave_up_notice(const std::filesystem::path& download_dir,
                                const std::optional<LockHolder>& holder,
                                std::chrono::milliseconds waited)
{
  const std::string who =
      holder ? fmt::format("process {} (installing {})", holder->pid, holder->version) : "another process";
  return fmt::format("The download lock in {} is still held by {}; gave up after {:g} s.",
                     download_dir.string(),
                     who,
                     std::chrono::duration<double>(waited).count());
}

std::optional<DownloadLockState> look_at_download_lock(const std::filesystem::path& download_dir)
{
  const auto probe = platform::probe_lock(download_dir / "downloadlck", k_record_limit);
  if (!probe) {
    return std::nullopt;
  }
  // A note without a holder is what a holder that died left: only the lock says who is alive.
  return DownloadLockState{probe->held, probe->held ? parse_lock_record(probe->note) : std::nullopt};
}

DownloadLock::DownloadLock(const std::filesystem::path& download_dir)
    : m_download_dir(download_dir), m_lock(download_dir / "downloadlck")
{
}

DownloadLock::~DownloadLock()
{
  release();
}

Expected<bool, platform::LockFailure> DownloadLock::acquire_for_install(const std::string& version,
                                                                        const LockWait& wait)
{
  // The note is read only right after an attempt to lock has failed, so it is the live holder's:
  // a holder that died has no lock left to fail against, whatever note it left behind.
  const auto holder = [this] {
    const auto note = m_lock.read_note(k_record_limit);
    return note ? parse_lock_record(*note) : std::nullopt;
  };
  bool told = false;
  const auto observer = [&](std::chrono::steady_clock::duration waited, bool giving_up) {
    wait.cancel.check();
    if (giving_up) {
      if (wait.display) {
        wait.display->ended(); // the line below must not land on the holder's bar
      }
      // The cause of the failure that follows: a warning, as the hints are.
      const std::string line = lock_gave_up_notice(m_download_dir, holder(), wait.timeout);
      QLOG_WARNING("{}", line);
      if (wait.tell_user) {
        cli_output(line, true);
      }
    } else if (!told && waited >= wait.notice_after) {
      told = true;
      const std::string line =
          lock_waiting_notice(holder(), static_cast<std::int64_t>(platform::wall_clock_now()));
      QLOG_DEBUG("{}", line);
      if (wait.tell_user && platform::is_terminal(platform::Stream::error)) {
        cli_output(line, true);
      }
    }
  };
  // The holder's partial download as last seen; a file that shrank was started again, which is
  // no progress.
  std::optional<std::uint64_t> seen;
  const auto progressed = [&] {
    const auto who = holder();
    const auto bytes = who ? partial_download_bytes(m_download_dir, *who) : std::nullopt;
    const bool grew = bytes && seen && *bytes > *seen;
    seen = bytes;
    if (grew && told && wait.tell_user && wait.display) {
      wait.display->advanced(*who, *bytes);
    }
    return grew;
  };
  const auto acquired = m_lock.acquire(wait.timeout, observer, progressed);
  if (wait.display) {
    wait.display->ended();
  }
  if (!acquired) {
    // A lock that cannot be taken at all (a link or a directory in the lock file's place, an
    // unwritable directory) fails every install until someone mends it: the user hears why,
    // rather than only that the install failed.
    if (wait.tell_user) {
      cli_output(acquired.error().message, true, Color::red);
    }
    return acquired;
  }
  if (!*acquired) {
    return false;
  }
  note_holder(format_lock_record(
      {platform::current_process_id(), version, static_cast<std::int64_t>(platform::wall_clock_now())}));
  return true;
}

Expected<bool, platform::LockFailure> DownloadLock::try_acquire()
{
  auto acquired = m_lock.try_acquire();
  if (!acquired || !*acquired) {
    return acquired;
  }
  // What an earlier holder that died noted must not be shown as this holder.
  note_holder("");
  return true;
}

void DownloadLock::release()
{
  if (held()) {
    note_holder("");
    m_lock.release();
  }
}

void DownloadLock::note_holder(const std::string& text)
{
  // The note only informs waiters; the lock alone decides, so a note that cannot be written costs
  // nothing but the information.
  if (const auto noted = m_lock.write_note(text); !noted) {
    QLOG_DEBUG(
        "Cannot note the download lock's holder in {}: {}", m_lock.path().string(), noted.error().message());
  }
}

} // namespace quarzel
