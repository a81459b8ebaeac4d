#include "store/version_dirs.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "store/version_store.h"

#include <fmt/format.h>

#include <system_error>

namespace fs = std::filesystem;

namespace quarzel::store_detail {

std::vector<std::string> list_entry_names(const fs::path& dir)
{
  const auto fail = [&dir](const std::error_code& ec) {
    return Error(fmt::format("Cannot list the download directory {}: {}", dir.string(), ec.message()));
  };
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    throw fail(ec);
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // A failed increment also makes the iterator equal to the end, so only this check tells a broken
  // listing from a complete one.
  if (ec) {
    throw fail(ec);
  }
  return names;
}

bool is_directory_entry(const fs::path& path)
{
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool entry_exists(const fs::path& path)
{
  // A link whose target is gone counts as absent here.
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_version_directory(const fs::path& download_dir, const std::string& name)
{
  // The name is tested first, so other names cost no file system lookup.
  return is_version_string(name) && is_directory_entry(download_dir / name);
}

std::vector<std::string> version_directory_names(const fs::path& download_dir)
{
  std::vector<std::string> names;
  for (auto& name : list_entry_names(download_dir)) {
    if (is_version_directory(download_dir, name)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

namespace {

bool ends_with_suffix(const std::string& name, std::string_view suffix)
{
  return name.size() > suffix.size() && name.ends_with(suffix);
}

bool is_regular_file_ending(const fs::path& download_dir, const std::string& name, std::string_view suffix)
{
  if (!ends_with_suffix(name, suffix)) {
    return false;
  }
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(download_dir / name, ec));
}

} // namespace

bool is_package_download_file(const fs::path& download_dir, const std::string& name)
{
  return is_regular_file_ending(download_dir, name, PACKAGE_DOWNLOAD_SUFFIX);
}

bool is_resume_record_file(const fs::path& download_dir, const std::string& name)
{
  return is_regular_file_ending(download_dir, name, RESUME_RECORD_SUFFIX);
}

std::optional<std::string> non_regular_download_entry(const fs::path& download_dir, const std::string& name)
{
  if (!ends_with_suffix(name, PACKAGE_DOWNLOAD_SUFFIX) && !ends_with_suffix(name, RESUME_RECORD_SUFFIX)) {
    return std::nullopt;
  }
  return platform::non_regular_entry(download_dir / name);
}

namespace {

void remove_contents(const fs::path& dir)
{
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Removing entries while iterating may skip some on some systems: collect first.
  std::vector<fs::path> children;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    children.push_back(it->path());
  }
  for (const auto& child : children) {
    std::error_code kind_ec;
    const auto kind = fs::symlink_status(child, kind_ec);
    // A link to a directory is not a directory by its own status, so it is never entered; the
    // remove below takes the link alone.
    if (!kind_ec && fs::is_directory(kind)) {
      remove_contents(child);
    }
    std::error_code remove_ec;
    fs::remove(child, remove_ec);
  }
}

} // namespace

void remove_tree_ignoring_errors(const fs::path& path)
{
  std::error_code ec;
  const auto kind = fs::symlink_status(path, ec);
  if (ec || !fs::is_directory(kind)) {
    return;
  }
  remove_contents(path);
  // Removes only an empty directory, so if any child could not be deleted, the directory stays
  // with what is left.
  fs::remove(path, ec);
}

} // namespace quarzel::store_detail
