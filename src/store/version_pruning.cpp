#include "store/version_store.h"

#include "common/logging.h"
#include "common/settings.h"
#include "store/download_lock.h"
#include "store/version_dirs.h"
#include "store/version_order.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::is_package_download_file;
using store_detail::is_version_directory;
using store_detail::list_entry_names;
using store_detail::resolve_download_dir;
using store_detail::version_directory_names;

namespace {

// What installs that stopped half-way leave: version directories without the marker, and the
// package files of downloads that were killed.
struct Leftovers
{
  std::vector<std::string> invalid_versions;
  std::vector<std::string> package_files;
  bool empty() const { return invalid_versions.empty() && package_files.empty(); }
};

// One listing for both: this runs at every start with auto-upgrade on.
Leftovers leftovers_in(const fs::path& dir)
{
  Leftovers found;
  for (auto& name : list_entry_names(dir)) {
    if (is_version_directory(dir, name)) {
      if (!is_valid_quarzel(name, dir)) {
        found.invalid_versions.push_back(std::move(name));
      }
    } else if (is_package_download_file(dir, name)) {
      found.package_files.push_back(std::move(name));
    }
  }
  return found;
}

void delete_package_files(const fs::path& dir, const std::vector<std::string>& names)
{
  for (const auto& name : names) {
    QLOG_DEBUG("Deleting {}, because a download that did not finish left it", name);
    std::error_code ec;
    if (!fs::remove(dir / name, ec) && ec) {
      QLOG_DEBUG("Cannot remove {}: {}", (dir / name).string(), ec.message());
    }
  }
}

} // namespace

void delete_invalid_local_quarzel(const OptionalPath& download_dir)
{
  const fs::path dir = resolve_download_dir(download_dir);
  if (leftovers_in(dir).empty()) {
    return;
  }
  // A directory that a download or a system install is still filling looks invalid, and a download
  // writes its package file, both under the download lock. Pruning is optional work: it never
  // waits for the lock, and it takes the list again once it holds it, so that a directory
  // finalized in between is kept.
  DownloadLock lock(dir);
  if (!lock.try_acquire()) {
    QLOG_DEBUG("Not deleting invalid quarzel, because the download lock is held by another process");
    return;
  }
  const Leftovers leftovers = leftovers_in(dir);
  for (const auto& name : leftovers.invalid_versions) {
    QLOG_DEBUG("Deleting {}, because it is invalid", name);
    delete_specified_quarzel(name, dir);
  }
  delete_package_files(dir, leftovers.package_files);
  lock.release();
}

void delete_package_leftovers(const OptionalPath& download_dir)
{
  const fs::path dir = resolve_download_dir(download_dir);
  delete_package_files(dir, leftovers_in(dir).package_files);
}

void delete_old_local_quarzel(const OptionalPath& download_dir, int number_allowed)
{
  const fs::path dir = resolve_download_dir(download_dir);
  if (number_allowed < 0) {
    number_allowed = settings().NUMBER_OF_OLD_QUARZELS;
  }
  auto names = version_directory_names(dir);
  if (names.size() <= static_cast<std::size_t>(number_allowed)) {
    QLOG_DEBUG("No deletion happened. The number of quarzel is still less than {}", number_allowed);
    return;
  }
  sort_newest_first(names, _cmp_version_dirs);
  for (std::size_t i = static_cast<std::size_t>(number_allowed); i < names.size(); ++i) {
    delete_specified_quarzel(names[i], dir);
  }
}

void delete_specified_quarzel(const std::string& version, const OptionalPath& download_dir)
{
  const fs::path path = resolve_download_dir(download_dir) / version;
  QLOG_DEBUG("Deleting old quarzel: {}", path.string());
  store_detail::remove_tree_ignoring_errors(path);
}

} // namespace quarzel
