#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

// How long after a check the repository is consulted again, without --upgrade.
inline constexpr double LOOK_INTERVAL_SECONDS = 3600.0;

// True when the repository should be consulted now. Deletes the status file when the next run
// should look whatever the hour. `now` and `status_file` default to the wall clock and
// QUARZEL_AUTO_UPGRADE_STATUS.
bool may_check_repository_now(bool upgrade,
                              std::optional<double> now = std::nullopt,
                              const std::optional<std::filesystem::path>& status_file = std::nullopt);

// Records the current time as the last check. Never fails to the caller; logs a warning.
void record_repository_check(std::optional<double> now = std::nullopt,
                             const std::optional<std::filesystem::path>& status_file = std::nullopt);

// Deletes the status file when it exists. Never fails to the caller; logs at info.
void forget_repository_check(const std::optional<std::filesystem::path>& status_file = std::nullopt);

// The status file's written form for a time: {"last_upgrade_check": 1700000000.0}
std::string format_autoupgrade_status(double time);

// The time of the last check, in whole seconds, that a status file's text records; nothing when
// the text is not a JSON object or its "last_upgrade_check" is missing, empty or not a time.
std::optional<double> read_autoupgrade_status(const std::string& text);

// What the status file says without touching it: nothing when there is none; an empty time when
// something unreadable stands there (the next run would look and remove it).
struct AutoupgradeStatusFile
{
  std::optional<double> last_check;
};
std::optional<AutoupgradeStatusFile>
look_at_autoupgrade_status(const std::optional<std::filesystem::path>& status_file = std::nullopt);

} // namespace quarzel
