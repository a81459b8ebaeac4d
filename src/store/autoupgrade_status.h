#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

// How long after a check the repository is consulted again, without --upgrade.
inline constexpr double LOOK_INTERVAL_SECONDS = 3600.0;

// True when the repository should be consulted now (`now` in seconds since the epoch): always in
// testing mode. Deletes the status file when the next run should look whatever the hour.
bool may_check_repository_now(bool upgrade,
                              bool testing_mode,
                              double now,
                              const std::filesystem::path& status_file);

// Records `now` as the last check. Never fails to the caller; logs a warning.
void record_repository_check(double now, const std::filesystem::path& status_file);

// Deletes the status file when it exists. Never fails to the caller; logs at info.
void forget_repository_check(const std::filesystem::path& status_file);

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
std::optional<AutoupgradeStatusFile> look_at_autoupgrade_status(const std::filesystem::path& status_file);

} // namespace quarzel
