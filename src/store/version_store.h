#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

using OptionalPath = std::optional<std::filesystem::path>;

// True when `name` matches VERSION_RE in full.
bool is_version_string(const std::string& name);

// The newest installed version (a version directory with the executable and the validity marker),
// or the named one when `version` is given and installed; nothing otherwise. Throws Error when the
// download directory cannot be listed.
std::optional<std::string> check_local_quarzel(const std::optional<std::string>& version = std::nullopt,
                                               const OptionalPath& download_dir = std::nullopt);

// True when the version directory holds the validity marker "ok".
bool is_valid_quarzel(const std::string& target_version, const OptionalPath& download_dir = std::nullopt);

// Removes version directories without the validity marker, unless another process holds the
// download lock (a directory being filled looks the same).
void delete_invalid_local_quarzel(const OptionalPath& download_dir = std::nullopt);

// Keeps the newest `number_allowed` version directories and removes the rest.
void delete_old_local_quarzel(const OptionalPath& download_dir = std::nullopt, int number_allowed = -1);

// Removes one version directory and everything in it, ignoring errors, never following a link.
void delete_specified_quarzel(const std::string& version, const OptionalPath& download_dir = std::nullopt);

// Marks a freshly extracted version valid: the marker first, then owner read and execute added to
// the executable's bits. Throws Error when either fails (a marker already written stays).
void _finalize_extracted_quarzel(const std::string& version, const OptionalPath& download_dir = std::nullopt);

// Opens `fname` for appending (creating it empty) and sets its times to `times` or now.
void touch(const std::filesystem::path& fname,
           const std::optional<std::filesystem::file_time_type>& times = std::nullopt);

} // namespace quarzel
