#include "store/version_store.h"

#include "common/constants.h"
#include "common/logging.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "store/autoupgrade_status.h"
#include "store/store_trust.h"
#include "store/version_dirs.h"
#include "store/version_order.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::entry_exists;
using store_detail::is_directory_entry;
using store_detail::list_entry_names;
using store_detail::VALIDITY_MARKER;

namespace {

// A client whose owner may start it. The bits, not access(): the owner is who runs it, and a
// check that root passes for any file with some execute bit would say nothing about the owner.
bool client_is_runnable(const fs::path& executable)
{
  std::error_code ec;
  const auto status = fs::status(executable, ec);
  return !ec && fs::is_regular_file(status) &&
         (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

bool is_link(const fs::path& path)
{
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool is_regular_file_or_link_to_one(const fs::path& path)
{
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

bool name_qualifies(const std::string& name, const std::optional<std::string>& version)
{
  if (version && !version->empty()) {
    return name == *version;
  }
  return is_version_string(name);
}

} // namespace

bool is_version_string(const std::string& name)
{
  return VersionPattern::full_match(name);
}

bool is_valid_version_dir(const std::string& target_version, const fs::path& download_dir)
{
  return !invalidity_reason(target_version, download_dir);
}

std::optional<std::string> invalidity_reason(const std::string& target_version, const fs::path& download_dir)
{
  const auto fault = version_dir_fault(target_version, download_dir);
  return fault ? std::optional(fault->text) : std::nullopt;
}

std::optional<VersionDirFault> version_dir_fault(const std::string& target_version,
                                                 const fs::path& download_dir)
{
  // The executable counts too: stores written before the marker came last can hold a marker
  // beside a client that never got its execute bits, and such a version could never start.
  // Another user's directory, marker or client is never the user's own install, whatever it holds.
  // A version directory that is a link holds what someone else's path leads to, which no install
  // of ours put there: it is never run, and nothing is ever counted through it. The marker is what
  // an install writes last, a regular file: a FIFO or a directory of that name was never one.
  const fs::path version_dir = download_dir / target_version;
  const fs::path marker = version_dir / VALIDITY_MARKER;
  const fs::path client = version_dir / QUARZEL_EXECUTABLE;
  if (is_link(version_dir)) {
    return VersionDirFault{"symbolic_link", "a symbolic link"};
  }
  if (!entry_exists(marker)) {
    return VersionDirFault{"no_validity_marker", "no validity marker"};
  }
  if (!is_regular_file_or_link_to_one(marker)) {
    return VersionDirFault{"marker_not_regular_file", "validity marker not a regular file"};
  }
  if (!entry_exists(client)) {
    return VersionDirFault{"client_missing", "client missing"};
  }
  if (!client_is_runnable(client)) {
    return VersionDirFault{"client_not_executable", "client not executable"};
  }
  for (const auto& path : {version_dir, marker, client}) {
    if (!owned_by_user_or_root(path)) {
      return VersionDirFault{"owned_by_another_user", path.filename().string() + " owned by another user"};
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_installed_version(const std::optional<std::string>& version,
                                                  const fs::path& dir)
{
  std::vector<std::string> installed;
  for (auto& name : list_entry_names(dir)) {
    if (name_qualifies(name, version) && is_directory_entry(dir / name) && is_valid_version_dir(name, dir)) {
      installed.push_back(std::move(name));
    }
  }
  if (installed.empty()) {
    QLOG_DEBUG("No locally stored quarzel exists.");
    return std::nullopt;
  }
  sort_newest_first(installed, compare_version_dirs);
  return installed.front();
}

VersionStore::VersionStore(fs::path download_dir)
    : m_dir(std::move(download_dir)), m_status_file(m_dir / AUTO_UPGRADE_STATUS_NAME)
{
}

fs::path VersionStore::executable(const std::string& version) const
{
  return m_dir / version / QUARZEL_EXECUTABLE;
}

std::optional<std::string> VersionStore::find(const std::optional<std::string>& version) const
{
  return find_installed_version(version, m_dir);
}

bool VersionStore::is_valid(const std::string& version) const
{
  return is_valid_version_dir(version, m_dir);
}

std::optional<std::string> VersionStore::prune(const std::optional<std::string>& wanted) const
{
  auto partial = remove_invalid_versions(m_dir, wanted);
  remove_old_versions(m_dir);
  return partial;
}

UpgradeCheck VersionStore::upgrade_check(bool upgrade, bool testing_mode, double now) const
{
  return may_check_repository_now(upgrade, testing_mode, now, m_status_file);
}

void VersionStore::record_upgrade_check(double now) const
{
  record_repository_check(now, m_status_file);
}

void VersionStore::delete_upgrade_status() const
{
  forget_repository_check(m_status_file);
}

} // namespace quarzel
