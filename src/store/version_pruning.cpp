#include "store/version_store.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "store/download_lock.h"
#include "store/version_dirs.h"
#include "store/version_order.h"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::is_package_download_file;
using store_detail::is_resume_record_file;
using store_detail::is_version_directory;
using store_detail::list_entry_names;
using store_detail::non_regular_download_entry;
using store_detail::PACKAGE_DOWNLOAD_SUFFIX;
using store_detail::RESUME_RECORD_SUFFIX;
using store_detail::version_directory_names;

namespace {

// The halves of one version's partial download that stand in the download directory.
struct PartialDownload
{
  bool package_file = false;
  bool record = false;
};

// What installs that stopped half-way leave: version directories without the marker, the partial
// downloads that nothing will continue (each with the reason), and what stands in the place of a
// partial download's file without being a regular file (each with what it is).
struct Leftovers
{
  std::vector<std::string> invalid_versions;
  std::vector<std::pair<std::string, std::string>> partial_downloads;
  std::vector<std::pair<std::string, std::string>> in_the_way;
  // The one partial download that is left for a download to continue, when there is one.
  std::optional<std::string> kept_partial;
  // The valid version directories, newest first: not leftovers, but what the same look found.
  std::vector<std::string> valid_versions;
  bool empty() const { return invalid_versions.empty() && partial_downloads.empty() && in_the_way.empty(); }
};

bool older_than_max_age(const fs::path& file)
{
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  return !ec && written < fs::file_time_type::clock::now() - PARTIAL_DOWNLOAD_MAX_AGE;
}

// Why no download will continue the partial download of `version`, or nothing when one may.
std::optional<std::string> unwanted_because(const fs::path& dir,
                                            const std::string& version,
                                            const PartialDownload& partial,
                                            const std::vector<std::string>& valid_versions,
                                            const std::optional<std::string>& newest_valid)
{
  if (!partial.package_file || !partial.record) {
    return "a download that did not finish left it";
  }
  if (older_than_max_age(package_download_path(version, dir))) {
    return "it is older than " + std::to_string(PARTIAL_DOWNLOAD_MAX_AGE.count() / 24) + " days";
  }
  if (!is_version_string(version)) {
    return "it is no version's";
  }
  if (std::find(valid_versions.begin(), valid_versions.end(), version) != valid_versions.end()) {
    return "version " + version + " is installed";
  }
  if (newest_valid && compare_version_dirs(version, *newest_valid) < 0) {
    return "version " + version + " is older than the installed " + *newest_valid;
  }
  return std::nullopt;
}

// One listing for all: this runs at every start with auto-upgrade on.
// `downloading` is the version a download holding the lock fetches, whose partial download is its
// own to judge; `wanted` the version a run is pinned to, whose partial download is the one kept
// when no rule removes it.
Leftovers leftovers_in(const fs::path& dir,
                       const std::optional<std::string>& downloading,
                       const std::optional<std::string>& wanted = std::nullopt)
{
  Leftovers found;
  std::vector<std::string>& valid_versions = found.valid_versions;
  std::map<std::string, PartialDownload> partials;
  for (auto& name : list_entry_names(dir)) {
    if (is_version_directory(dir, name)) {
      if (!is_valid_version_dir(name, dir)) {
        found.invalid_versions.push_back(std::move(name));
      } else {
        valid_versions.push_back(std::move(name));
      }
    } else if (is_package_download_file(dir, name)) {
      partials[name.substr(0, name.size() - PACKAGE_DOWNLOAD_SUFFIX.size())].package_file = true;
    } else if (is_resume_record_file(dir, name)) {
      partials[name.substr(0, name.size() - RESUME_RECORD_SUFFIX.size())].record = true;
    } else if (auto what = non_regular_download_entry(dir, name)) {
      found.in_the_way.emplace_back(std::move(name), std::move(*what));
    }
  }
  sort_newest_first(valid_versions, compare_version_dirs);
  if (partials.empty()) {
    return found;
  }
  const auto newest_valid = valid_versions.empty() ? std::nullopt : std::optional(valid_versions.front());
  std::vector<std::string> continuable;
  for (const auto& [version, partial] : partials) {
    if (version == downloading) {
      continue;
    }
    if (auto reason = unwanted_because(dir, version, partial, valid_versions, newest_valid)) {
      found.partial_downloads.emplace_back(version, std::move(*reason));
    } else {
      continuable.push_back(version);
    }
  }
  // Each may be as large as max_package_size: one is kept, the one a download will most likely
  // continue. A download knows: its own; so does a pinned run. Before an unpinned one starts, the
  // newest is the best guess, and the download of another version removes it then.
  sort_newest_first(continuable, compare_version_dirs);
  std::optional<std::string> kept = wanted;
  if (!downloading && !wanted && !continuable.empty()) {
    kept = continuable.front();
  }
  if (kept && std::find(continuable.begin(), continuable.end(), *kept) != continuable.end()) {
    found.kept_partial = kept;
  }
  for (const auto& version : continuable) {
    if (version == kept) {
      continue;
    }
    found.partial_downloads.emplace_back(
        version,
        downloading ? "version " + *downloading + " is being downloaded instead"
        : wanted    ? "version " + *wanted + " is the one wanted"
                    : "the partial download of " + continuable.front() + " is newer");
  }
  return found;
}

void remove_file_quietly(const fs::path& path)
{
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) {
    QLOG_DEBUG("Cannot remove {}: {}", path.string(), ec.message());
  }
}

void delete_partial_downloads(const fs::path& dir, const Leftovers& leftovers)
{
  for (const auto& [version, reason] : leftovers.partial_downloads) {
    for (const fs::path& path : {package_download_path(version, dir), resume_record_path(version, dir)}) {
      // Only the regular files counted as a partial download; what else took a name is listed apart.
      if (is_package_download_file(dir, path.filename().string()) ||
          is_resume_record_file(dir, path.filename().string())) {
        QLOG_DEBUG("Deleting {}, because {}", path.filename().string(), reason);
        remove_file_quietly(path);
      }
    }
  }
  // Nothing of ours makes these, and each would fail every download of its version. A link goes
  // itself, whatever it leads to.
  for (const auto& [name, what] : leftovers.in_the_way) {
    QLOG_DEBUG("Deleting {}, because it is {}, not a partial download", ShownText{name}, what);
    if (const auto removed = platform::remove_entry(dir / name); !removed) {
      QLOG_DEBUG("Cannot remove {}: {}", (dir / name).string(), removed.error().message());
    }
  }
}

} // namespace

namespace {

// Removes what `found` (a look at `dir` taken without the lock) holds, under the lock: see
// remove_invalid_versions, which this returns for.
std::optional<std::string>
remove_leftovers(const fs::path& dir, const std::optional<std::string>& wanted, const Leftovers& found)
{
  if (found.empty()) {
    return found.kept_partial;
  }
  // A directory that a download or a system install is still filling looks invalid, and a download
  // writes its package file, both under the download lock. Pruning is optional work: it never
  // waits for the lock, and it takes the list again once it holds it, so that a directory
  // finalized in between is kept.
  DownloadLock lock(dir);
  const auto acquired = lock.try_acquire();
  if (!acquired && acquired.error().in_the_way) {
    throw Error(acquired.error().message);
  }
  // A lock file that cannot be opened for a passing reason costs only this round of pruning.
  if (!acquired || !*acquired) {
    QLOG_DEBUG("Not deleting invalid quarzel, because the download lock is held by another process");
    return std::nullopt;
  }
  const Leftovers leftovers = leftovers_in(dir, std::nullopt, wanted);
  for (const auto& name : leftovers.invalid_versions) {
    QLOG_DEBUG("Deleting {}, because it is invalid", name);
    remove_version(name, dir);
  }
  delete_partial_downloads(dir, leftovers);
  lock.release();
  return leftovers.kept_partial;
}

// Keeps the newest `number_allowed` of `names` (version directories of `dir`) and removes the rest.
void remove_old_versions_of(const fs::path& dir, std::vector<std::string> names, int number_allowed)
{
  if (number_allowed < 0) {
    number_allowed = NUMBER_OF_OLD_QUARZELS;
  }
  if (names.size() <= static_cast<std::size_t>(number_allowed)) {
    QLOG_DEBUG("No deletion happened. The number of quarzel is still less than {}", number_allowed);
    return;
  }
  sort_newest_first(names, compare_version_dirs);
  for (std::size_t i = static_cast<std::size_t>(number_allowed); i < names.size(); ++i) {
    remove_version(names[i], dir);
  }
}

} // namespace

std::optional<std::string> remove_invalid_versions(const fs::path& dir,
                                                   const std::optional<std::string>& wanted)
{
  return remove_leftovers(dir, wanted, leftovers_in(dir, std::nullopt, wanted));
}

Pruned prune_versions(const fs::path& dir, const std::optional<std::string>& wanted)
{
  const Leftovers found = leftovers_in(dir, std::nullopt, wanted);
  if (!found.empty()) {
    // Rare: what the removal left is listed afresh.
    auto kept_partial = remove_leftovers(dir, wanted, found);
    remove_old_versions(dir);
    return {find_installed_version(std::nullopt, dir), std::move(kept_partial)};
  }
  // Nothing invalid: the version directories are the valid ones, newest first, and the newest is
  // never among those removed for their age.
  remove_old_versions_of(dir, found.valid_versions, NUMBER_OF_OLD_QUARZELS);
  if (found.valid_versions.empty()) {
    QLOG_DEBUG("No locally stored quarzel exists.");
    return {std::nullopt, found.kept_partial};
  }
  return {found.valid_versions.front(), found.kept_partial};
}

void delete_unwanted_partial_downloads(const fs::path& dir, const std::optional<std::string>& downloading)
{
  delete_partial_downloads(dir, leftovers_in(dir, downloading));
}

void remove_old_versions(const fs::path& dir, int number_allowed)
{
  remove_old_versions_of(dir, version_directory_names(dir), number_allowed);
}

void remove_version(const std::string& version, const fs::path& download_dir)
{
  const fs::path path = download_dir / version;
  QLOG_DEBUG("Deleting old quarzel: {}", path.string());
  store_detail::remove_tree_ignoring_errors(path);
}

} // namespace quarzel
