#include "store/version_store.h"

#include "common/logging.h"
#include "common/settings.h"
#include "store/download_lock.h"
#include "store/version_dirs.h"
#include "store/version_order.h"

#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::resolve_download_dir;
using store_detail::version_directory_names;

namespace {

std::vector<std::string> invalid_version_directories(const fs::path& dir)
{
  std::vector<std::string> invalid;
  for (auto& name : version_directory_names(dir)) {
    if (!is_valid_quarzel(name, dir)) {
      invalid.push_back(std::move(name));
    }
  }
  return invalid;
}

} // namespace

void delete_invalid_local_quarzel(const OptionalPath& download_dir)
{
  const fs::path dir = resolve_download_dir(download_dir);
  if (invalid_version_directories(dir).empty()) {
    return;
  }
  // A directory that a download or a system install is still filling looks invalid, and both
  // fill under the download lock. Pruning is optional work: it never waits for the lock, and it
  // takes the list again once it holds it, so that a directory finalized in between is kept.
  DownloadLock lock(dir);
  if (!lock.try_acquire()) {
    QLOG_DEBUG("Not deleting invalid quarzel, because the download lock is held by another process");
    return;
  }
  for (const auto& name : invalid_version_directories(dir)) {
    QLOG_DEBUG("Deleting {}, because it is invalid", name);
    delete_specified_quarzel(name, dir);
  }
  lock.release();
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
