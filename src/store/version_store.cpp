#include "store/version_store.h"

#include "common/errors.h"
#include "common/logging.h"
#include "launcher/settings.h"
#include "platform/files.h"
#include "store/version_dirs.h"
#include "store/version_order.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::entry_exists;
using store_detail::is_directory_entry;
using store_detail::list_entry_names;
using store_detail::resolve_download_dir;

namespace {

inline constexpr const char* VALIDITY_MARKER = "ok";

// Owner read and owner execute: what the client needs to be started by its owner.
constexpr fs::perms EXECUTABLE_BITS = fs::perms::owner_read | fs::perms::owner_exec;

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
  return settings().VERSION_RE.full_match(name);
}

bool is_valid_quarzel(const std::string& target_version, const OptionalPath& download_dir)
{
  return entry_exists(resolve_download_dir(download_dir) / target_version / VALIDITY_MARKER);
}

std::optional<std::string> check_local_quarzel(const std::optional<std::string>& version,
                                               const OptionalPath& download_dir)
{
  const fs::path dir = resolve_download_dir(download_dir);
  std::vector<std::string> installed;
  for (auto& name : list_entry_names(dir)) {
    if (name_qualifies(name, version) && is_directory_entry(dir / name) &&
        entry_exists(dir / name / settings().QUARZEL_EXECUTABLE) && is_valid_quarzel(name, dir)) {
      installed.push_back(std::move(name));
    }
  }
  if (installed.empty()) {
    QLOG_DEBUG("No locally stored quarzel exists.");
    return std::nullopt;
  }
  sort_newest_first(installed, _cmp_version_dirs);
  return installed.front();
}

void _finalize_extracted_quarzel(const std::string& version, const OptionalPath& download_dir)
{
  const fs::path version_dir = resolve_download_dir(download_dir) / version;
  // The marker comes first: if the permissions below cannot be set, the caller decides what
  // becomes of a directory that already counts as valid.
  touch(version_dir / VALIDITY_MARKER);

  const fs::path executable = version_dir / settings().QUARZEL_EXECUTABLE;
  std::error_code ec;
  const auto current = fs::status(executable, ec);
  if (!ec && !fs::exists(current)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (!ec) {
    fs::permissions(executable, current.permissions() | EXECUTABLE_BITS, fs::perm_options::replace, ec);
  }
  if (ec) {
    throw Error(fmt::format("Cannot make {} executable: {}", executable.string(), ec.message()));
  }
}

void touch(const fs::path& fname, const std::optional<fs::file_time_type>& times)
{
  // Appending never truncates a marker or file that is already there.
  std::error_code ec;
  if (platform::AppendFile::open(fname, ec); ec) {
    throw Error(fmt::format("Cannot create {}: {}", fname.string(), ec.message()));
  }
  fs::last_write_time(fname, times.value_or(fs::file_time_type::clock::now()), ec);
  if (ec) {
    throw Error(fmt::format("Cannot set the times of {}: {}", fname.string(), ec.message()));
  }
}

} // namespace quarzel
