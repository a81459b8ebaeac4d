#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace quarzel::platform {

// The operating system's name as it reports itself: "Linux", "Darwin", "Windows".
std::string system_name();
// The processor architecture name as the system reports it (e.g. "x86_64", "AMD64", "arm64").
std::string machine_name();
// The current user's home directory: HOME (the password database when HOME is unset or empty);
// USERPROFILE on Windows. Throws Error when there is none.
std::filesystem::path home_directory();
// The running executable's real path, symbolic links resolved.
std::filesystem::path executable_path();
// The options file an administrator keeps for every user of the machine, outside any package's
// files so that upgrades keep it: /etc/quarzel/quarzel.cnf; none on Windows.
std::optional<std::filesystem::path> system_options_file();
// The separator of path lists in environment variables (":"; ";" on Windows).
char path_list_separator();
// The value of an environment variable, or nothing when it is not defined (empty counts as defined).
std::optional<std::string> get_env(const char* name);
// Sets an environment variable for this process and the processes it starts.
void set_env(const char* name, const std::string& value);
// Removes an environment variable from this process and the processes it starts.
void unset_env(const char* name);
// Seconds since the Unix epoch, with fraction.
double wall_clock_now();
// This process's id, as the system numbers processes (what a user sees in a process list).
std::int64_t current_process_id();
// The local calendar time (the system's time zone) of a moment given in seconds since the epoch;
// nothing when the system cannot convert it (a moment beyond what its calendar functions hold).
std::optional<std::tm> local_time(std::int64_t epoch_seconds);

} // namespace quarzel::platform
