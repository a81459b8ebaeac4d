#pragma once

#include "common/constants.h"
#include "platform/expected.h"
#include "store/autoupgrade_status.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

// True when `name` matches VERSION_RE in full.
bool is_version_string(const std::string& name);

// The newest installed version (a valid version directory), or the named one when `version` is
// given and installed; nothing otherwise. Throws Error when the download directory cannot be listed.
std::optional<std::string> find_installed_version(const std::optional<std::string>& version,
                                                  const std::filesystem::path& download_dir);

// True when the version directory, itself no link, holds the validity marker "ok" (a regular file,
// links followed) and a client executable that its owner may run (a regular file, links followed,
// with the owner's execute bit), and all three belong to the user or root. The one rule for every choice of a
// version to run, to keep, or to install again.
bool is_valid_version_dir(const std::string& target_version, const std::filesystem::path& download_dir);

// Why is_valid_version_dir refuses a version directory: a code that stays the same from release to
// release (for scripts: "no_validity_marker", "owned_by_another_user", ...) and a few words.
struct VersionDirFault
{
  std::string code;
  std::string text;
};

// Why is_valid_version_dir refuses the version directory; nothing when it is valid.
std::optional<VersionDirFault> version_dir_fault(const std::string& target_version,
                                                 const std::filesystem::path& download_dir);

// version_dir_fault's few words.
std::optional<std::string> invalidity_reason(const std::string& target_version,
                                             const std::filesystem::path& download_dir);

// Removes invalid version directories and the partial downloads that no download will continue
// (delete_unwanted_partial_downloads, with `wanted`, the version the run is pinned to, as the one
// whose partial download is kept), unless another process holds the download lock (a directory
// being filled looks the same, and a download in progress writes its package file). Throws Error
// when something other than a regular file stands at the lock file's path. Returns the version
// whose partial download (package file and resume record) is left for a download to continue:
// nothing when there is none, or another process holds the lock (its download may be that one).
std::optional<std::string> remove_invalid_versions(const std::filesystem::path& download_dir,
                                                   const std::optional<std::string>& wanted = std::nullopt);

// What pruning leaves: the newest valid version that remains, as find_installed_version would
// give it, and the version whose partial download is left to continue, as
// remove_invalid_versions gives it.
struct Pruned
{
  std::optional<std::string> newest;
  std::optional<std::string> kept_partial;
};

// Prunes as remove_invalid_versions (with `wanted`) and then remove_old_versions (keeping
// NUMBER_OF_OLD_QUARZELS) do, from the one look at the directory that pruning takes (unless it
// removed something). Throws Error as those functions do.
Pruned prune_versions(const std::filesystem::path& download_dir,
                      const std::optional<std::string>& wanted = std::nullopt);

// The file in which a download keeps the package of `version` while it arrives, is checked and
// extracted, and which a transfer that ended early leaves for the next one to continue: beside the
// version directory, under a name that no query or count of versions takes for one.
std::filesystem::path package_download_path(const std::string& version,
                                            const std::filesystem::path& download_dir);

// The record beside package_download_path that says how to continue it.
std::filesystem::path resume_record_path(const std::string& version,
                                         const std::filesystem::path& download_dir);

// How long a partial download is kept for a later one to continue.
inline constexpr std::chrono::hours PARTIAL_DOWNLOAD_MAX_AGE{7 * 24};

// Removes the partial downloads (package file and resume record) that no download will continue:
// one without its other half, one last written more than PARTIAL_DOWNLOAD_MAX_AGE ago, and one of
// a version no longer wanted: no version string, installed (a valid version directory), or older
// than the newest installed version. Of the others one at most is kept: the partial download of
// `downloading` (the version a download holding the lock fetches), which is left to it; without
// `downloading`, the newest. Whatever stands at a package file's or resume record's name without
// being a regular file (a directory with what it holds, a link as a link, a FIFO) goes too, that of
// `downloading` included. What cannot be removed remains, with a debug line. Only while holding the
// download lock. Throws Error when the download directory cannot be listed.
void delete_unwanted_partial_downloads(const std::filesystem::path& download_dir,
                                       const std::optional<std::string>& downloading = std::nullopt);

// Keeps the newest `number_allowed` version directories and removes the rest.
void remove_old_versions(const std::filesystem::path& download_dir,
                         int number_allowed = NUMBER_OF_OLD_QUARZELS);

// Removes one version directory and everything in it, ignoring errors, never following a link.
void remove_version(const std::string& version, const std::filesystem::path& download_dir);

// For an install, under the download lock: true when the version directory is valid and is kept as
// it is; otherwise removes whatever stands at its path (a link as a link) and returns false. Throws
// Error when something remains there.
bool keep_valid_version_directory(const std::string& version, const std::filesystem::path& download_dir);

// Removes whatever stands at `path` (platform::remove_entry): a directory with everything in it, a
// link as a link. Throws Error when it cannot; nothing there is no failure.
void remove_version_entry(const std::filesystem::path& path);

// Marks a freshly extracted version valid: owner read and execute added to the executable's bits,
// the executable and every directory of the version flushed to the disk (extraction flushes each
// file's data), and only then the marker, itself flushed. Fails when any step fails; no marker is
// written then.
Expected<void> mark_extracted_version_valid(const std::string& version,
                                            const std::filesystem::path& download_dir);

// Opens `fname` for appending (creating it empty) and sets its times to `times` or now. Throws
// Error when something other than a regular file stands there (a link is never followed).
void touch(const std::filesystem::path& fname,
           const std::optional<std::filesystem::file_time_type>& times = std::nullopt);

// The installed versions of one download directory and the status file beside them: the
// functions above (and the auto-upgrade status's) for the directory it owns.
class VersionStore
{
public:
  explicit VersionStore(std::filesystem::path download_dir);

  const std::filesystem::path& directory() const { return m_dir; }
  // The auto-upgrade status file in the directory.
  const std::filesystem::path& status_file() const { return m_status_file; }
  // The client executable of `version`.
  std::filesystem::path executable(const std::string& version) const;

  // The newest valid version, or the named one when it is valid.
  std::optional<std::string> find(const std::optional<std::string>& version = std::nullopt) const;
  bool is_valid(const std::string& version) const;
  // Prunes: the invalid versions, then the old ones. The partial download of `wanted` (a pinned
  // version) is the one kept, when there is one. Returns what prune_versions does.
  Pruned prune(const std::optional<std::string>& wanted = std::nullopt) const;

  // Whether the repository is to be checked now, recording a check, and forgetting it, in the
  // status file, at `now` (seconds since the epoch).
  // `installed` is the newest valid version, as find() gives it.
  UpgradeCheck upgrade_check(bool upgrade,
                             bool testing_mode,
                             double now,
                             const std::optional<std::string>& installed) const;
  void record_upgrade_check(double now) const;
  void delete_upgrade_status() const;

private:
  std::filesystem::path m_dir;
  std::filesystem::path m_status_file;
};

} // namespace quarzel
