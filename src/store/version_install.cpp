#include "store/version_store.h"

#include "common/constants.h"
#include "common/logging.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "store/version_dirs.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {

using store_detail::is_directory_entry;
using store_detail::VALIDITY_MARKER;

namespace {

// Owner read and owner execute: what the client needs to be started by its owner.
constexpr fs::perms EXECUTABLE_BITS = fs::perms::owner_read | fs::perms::owner_exec;

Expected<void> sync(const fs::path& path)
{
  if (const auto synced = platform::sync_to_disk(path); !synced) {
    return unexpected(fmt::format("Cannot flush {} to disk: {}", path.string(), synced.error().message()));
  }
  return {};
}

// The version directory and every directory below it (links not followed), so that every name
// that extraction gave lasts; the files' data was flushed as each was written.
Expected<void> sync_directories(const fs::path& version_dir)
{
  std::error_code ec;
  std::vector<fs::path> directories{version_dir};
  for (fs::recursive_directory_iterator it(version_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (fs::is_directory(it->symlink_status(kind_ec))) {
      directories.push_back(it->path());
    }
  }
  if (ec) {
    return unexpected(fmt::format("Cannot list {}: {}", version_dir.string(), ec.message()));
  }
  for (const auto& directory : directories) {
    if (auto synced = sync(directory); !synced) {
      return synced;
    }
  }
  return {};
}

// Creates `fname` empty when it is missing (appending never truncates what is there, and a link
// standing there is never followed: the marker must not be made elsewhere, nor another file's
// times changed) and sets its times to `times` or now.
Expected<void> touch_file(const fs::path& fname, const std::optional<fs::file_time_type>& times)
{
  std::error_code ec;
  if (const auto opened = platform::AppendFile::open(fname, platform::AppendTo::regular_file); !opened) {
    return unexpected(fmt::format(
        "Cannot create {}: {}", fname.string(), platform::open_failure_text(fname, opened.error())));
  }
  fs::last_write_time(fname, times.value_or(fs::file_time_type::clock::now()), ec);
  if (ec) {
    return unexpected(fmt::format("Cannot set the times of {}: {}", fname.string(), ec.message()));
  }
  return {};
}

} // namespace

bool keep_valid_version_directory(const std::string& version, const fs::path& dir)
{
  if (is_directory_entry(dir / version) && is_valid_version_dir(version, dir)) {
    return true;
  }
  // Under the lock nothing is filling it: it is what an install that was cut off left, and it
  // would be run unverified if it were taken as installed.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / version, ec))) {
    QLOG_DEBUG("Deleting {}, because it is invalid", version);
    remove_version_entry(dir / version);
  }
  return false;
}

fs::path package_download_path(const std::string& version, const fs::path& download_dir)
{
  return download_dir / (version + std::string(store_detail::PACKAGE_DOWNLOAD_SUFFIX));
}

fs::path resume_record_path(const std::string& version, const fs::path& download_dir)
{
  return download_dir / (version + std::string(store_detail::RESUME_RECORD_SUFFIX));
}

void remove_version_entry(const fs::path& path)
{
  if (const auto removed = platform::remove_entry(path); !removed) {
    throw Error(fmt::format("Cannot remove {}: {}", path.string(), removed.error().message()));
  }
}

Expected<void> mark_extracted_version_valid(const std::string& version, const fs::path& root)
{
  const fs::path version_dir = root / version;
  const fs::path executable = version_dir / QUARZEL_EXECUTABLE;
  std::error_code ec;
  const auto current = fs::status(executable, ec);
  if (!ec && !fs::exists(current)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (!ec) {
    fs::permissions(executable, current.permissions() | EXECUTABLE_BITS, fs::perm_options::replace, ec);
  }
  if (ec) {
    return unexpected(fmt::format("Cannot make {} executable: {}", executable.string(), ec.message()));
  }

  // "ok" must mean complete, after a kill or a power loss too: the client's bits and every name
  // extraction gave reach the disk before the marker exists, and the marker before we return.
  if (auto synced = sync(executable); !synced) {
    return synced;
  }
  if (auto synced = sync_directories(version_dir); !synced) {
    return synced;
  }
  if (auto marked = touch_file(version_dir / VALIDITY_MARKER, std::nullopt); !marked) {
    return marked;
  }
  if (auto synced = sync(version_dir); !synced) {
    return synced;
  }
  return sync(root);
}

void touch(const fs::path& fname, const std::optional<fs::file_time_type>& times)
{
  if (auto touched = touch_file(fname, times); !touched) {
    throw Error(touched.error());
  }
}

} // namespace quarzel
