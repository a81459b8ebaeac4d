#include "store/version_store.h"

#include "common/constants.h"
#include "common/logging.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "platform/ownership.h"
#include "store/autoupgrade_status.h"
#include "store/version_dirs.h"
#include "store/version_order.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::list_entry_names;
using store_detail::VALIDITY_MARKER;

namespace {

// A client whose owner may start it. The bits, not access(): the owner is who runs it, and a
// check that root passes for any file with some execute bit would say nothing about the owner.
bool client_is_runnable(const fs::file_status& status)
{
  return fs::is_regular_file(status) && (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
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
  // One look at each of the three entries answers every question, in the order of the reasons.
  const fs::path version_dir = download_dir / target_version;
  const fs::path marker = version_dir / VALIDITY_MARKER;
  const fs::path client = version_dir / QUARZEL_EXECUTABLE;
  const auto dir_entry = platform::entry_status(version_dir, false);
  if (dir_entry && fs::is_symlink(dir_entry->status)) {
    return VersionDirFault{"symbolic_link", "a symbolic link"};
  }
  const auto marker_entry = platform::entry_status(marker, true);
  if (!marker_entry) {
    return VersionDirFault{"no_validity_marker", "no validity marker"};
  }
  if (!fs::is_regular_file(marker_entry->status)) {
    return VersionDirFault{"marker_not_regular_file", "validity marker not a regular file"};
  }
  const auto client_entry = platform::entry_status(client, true);
  if (!client_entry) {
    return VersionDirFault{"client_missing", "client missing"};
  }
  if (!client_is_runnable(client_entry->status)) {
    return VersionDirFault{"client_not_executable", "client not executable"};
  }
  for (const auto* entry : {&dir_entry, &marker_entry, &client_entry}) {
    if (!*entry || !(*entry)->ownership.by_user_or_root) {
      const fs::path& path = entry == &dir_entry ? version_dir : entry == &marker_entry ? marker : client;
      return VersionDirFault{"owned_by_another_user", path.filename().string() + " owned by another user"};
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_installed_version(const std::optional<std::string>& version,
                                                  const fs::path& dir)
{
  // Newest first, and the first valid one wins: each candidate is looked at once at most, and
  // usually only the newest is. A name that is no directory fails the check (its marker cannot be
  // there), so the listing's names are all the candidates there are.
  std::vector<std::string> candidates;
  for (auto& name : list_entry_names(dir)) {
    if (name_qualifies(name, version)) {
      candidates.push_back(std::move(name));
    }
  }
  sort_newest_first(candidates, compare_version_dirs);
  for (auto& name : candidates) {
    if (is_valid_version_dir(name, dir)) {
      return std::move(name);
    }
  }
  QLOG_DEBUG("No locally stored quarzel exists.");
  return std::nullopt;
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

Pruned VersionStore::prune(const std::optional<std::string>& wanted) const
{
  return prune_versions(m_dir, wanted);
}

UpgradeCheck VersionStore::upgrade_check(bool upgrade,
                                         bool testing_mode,
                                         double now,
                                         const std::optional<std::string>& installed) const
{
  return may_check_repository_now(upgrade, testing_mode, now, m_status_file, installed.has_value());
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
