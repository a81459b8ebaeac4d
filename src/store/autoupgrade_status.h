#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

// How long after a check the repository is consulted again, without --upgrade.
inline constexpr double LOOK_INTERVAL_SECONDS = 3600.0;

// What the status file says without touching it: nothing when there is none; an empty time when
// something unreadable stands there (the next run would look and remove it).
struct AutoupgradeStatusFile
{
  std::optional<double> last_check;
};

// A recorded check further ahead of the clock than this was made under a wrong clock, or written by
// hand: it counts as no check, or it would hold back every check until that date.
inline constexpr double CHECK_AHEAD_LIMIT_SECONDS = 24 * 3600.0;

// Whether the repository is to be consulted now, and why.
struct UpgradeCheck
{
  bool due = true;
  // The status file goes before the check: what it holds must not hold back a later run either.
  bool forget_status = false;
  std::string because;
  // The same reason as a code that stays the same from release to release, for scripts.
  std::string code;
};

// The one rule for the repository check, for a run and for what --bootstrap-status tells: always in
// testing mode, with --upgrade, with nothing installed (`installed`: a valid version is), without a
// readable check time or one more than CHECK_AHEAD_LIMIT_SECONDS ahead of `now`; otherwise once
// more than LOOK_INTERVAL_SECONDS have passed since the check. `file` is the status file as
// look_at_autoupgrade_status found it. Changes nothing.
UpgradeCheck decide_upgrade_check(bool upgrade,
                                  bool testing_mode,
                                  bool installed,
                                  const std::optional<AutoupgradeStatusFile>& file,
                                  double now);

// decide_upgrade_check for the status file and the versions installed beside it (`now` in seconds
// since the epoch), then deletes the file when the decision says so. `known_installed`, when
// given, says whether a valid version is installed, as the caller found a moment ago.
UpgradeCheck may_check_repository_now(bool upgrade,
                                      bool testing_mode,
                                      double now,
                                      const std::filesystem::path& status_file,
                                      std::optional<bool> known_installed = std::nullopt);

// Records `now` as the last check. Never fails to the caller; logs a warning.
void record_repository_check(double now, const std::filesystem::path& status_file);

// Deletes the status file when it exists. Never fails to the caller; logs at info.
void forget_repository_check(const std::filesystem::path& status_file);

// The status file's written form for a time: {"last_upgrade_check": 1700000000.0}
std::string format_autoupgrade_status(double time);

// The time of the last check, in whole seconds, that a status file's text records; nothing when
// the text is not a JSON object or its "last_upgrade_check" is missing, empty or not a time.
std::optional<double> read_autoupgrade_status(const std::string& text);

// The status file as it stands, read without changing anything.
std::optional<AutoupgradeStatusFile> look_at_autoupgrade_status(const std::filesystem::path& status_file);

} // namespace quarzel
