#include "repository/bundle.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "platform/safe_files.h"
#include "repository/listing.h"
#include "repository/package_download.h"
#include "repository/progress_bar.h"
#include "store/package_names.h"
#include "store/version_order.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace quarzel {

namespace {

// The folders a run creates on the way to the bundle's folder; those still empty are removed again
// unless the bundle was written.
class CreatedFolders
{
public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders()
  {
    for (auto folder = m_created.rbegin(); folder != m_created.rend(); ++folder) {
      std::error_code ec;
      fs::remove(*folder, ec); // only an empty folder goes
    }
  }

  // Creates `folder` and what is missing above it. Throws Error when it cannot.
  void create(const fs::path& folder)
  {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at, ec));
         at = at.parent_path()) {
      missing.push_back(at);
      if (at == at.parent_path()) {
        break;
      }
    }
    fs::create_directories(folder, ec);
    if (ec) {
      throw Error("Cannot create " + folder.string() + ": " + ec.message());
    }
    m_created.assign(missing.rbegin(), missing.rend());
  }

  void keep() { m_created.clear(); }

private:
  std::vector<fs::path> m_created;
};

std::optional<std::string_view> indexed_version(std::string_view name)
{
  const std::string prefix = COMPONENT_NAME_PREFIX;
  const std::string suffix = "-" + THIS_PLATFORM() + ZIP_SUFFIX;
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const auto version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return VersionPattern::full_match(version) ? std::optional(version) : std::nullopt;
}

RemoteNewest find_version(const RepositoryAccess& access, const std::optional<std::string>& version)
{
  return version ? check_remote_version(access, *version) : check_remote_newest(access);
}

std::string nothing_to_bundle(const RepositoryAccess& access, const std::optional<std::string>& version)
{
  if (version) {
    return "The specified version of quarzel doesn't exists: " + *version +
           ". Run with --versions to find out what versions are available. Nothing was bundled.";
  }
  return "No quarzel is available for download: url=" + display_url(access.base_url()) +
         ", version=" + BOOTSTRAP_VERSION() + ". Nothing was bundled.";
}

// A file left by a bundle run that was killed while it downloaded.
void remove_stale(const fs::path& path)
{
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
  }
}

void check(std::error_code ec, const std::string& what)
{
  if (ec) {
    throw Error(what + ": " + ec.message());
  }
}

template <typename T> void check(const Expected<T, std::error_code>& done, const std::string& what)
{
  check(done ? std::error_code() : done.error(), what);
}

// Writes `content` as the entry `name` of `folder`: under a temporary name, then renamed over it.
void replace_file(const platform::OpenDirectory& folder,
                  const fs::path& path,
                  const std::string& name,
                  std::string_view content)
{
  auto file = platform::ReplacementFile::create(folder, name);
  check(file, "Cannot write " + (path / name).string());
  check(file->write(content.data(), content.size()), "Cannot write " + (path / name).string());
  check(file->commit(), "Cannot write " + (path / name).string());
}

std::vector<std::string> file_names(const fs::path& folder)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) {
      continue;
    }
    // A name the narrow encoding cannot hold is no package name (Windows names are UTF-16).
    try {
      names.push_back(it->path().filename().string());
    } catch (const std::exception&) {
    }
  }
  check(ec, "Cannot list " + folder.string());
  return names;
}

} // namespace

std::vector<std::string> bundle_index_names(const std::vector<std::string>& names)
{
  std::vector<std::string> indexed;
  std::copy_if(names.begin(), names.end(), std::back_inserter(indexed), [](const std::string& name) {
    return indexed_version(name).has_value();
  });
  std::stable_sort(indexed.begin(), indexed.end(), [](const std::string& a, const std::string& b) {
    return compare_versions(*indexed_version(a), *indexed_version(b)) > 0;
  });
  return indexed;
}

Bundle make_bootstrap_bundle(const RepositoryAccess& access,
                             const fs::path& dir,
                             const std::optional<std::string>& version,
                             std::uint64_t max_package_size,
                             const PublicKeys& keys)
{
  const RemoteNewest found = find_version(access, version);
  if (!found.version || !VersionPattern::full_match(*found.version)) {
    throw Error(nothing_to_bundle(access, version));
  }
  const std::string name = package_file_name(*found.version);
  const fs::path folder = dir / BOOTSTRAP_VERSION() / THIS_PLATFORM();
  Bundle bundle{*found.version, folder / name, folder / (name + ".signature"), folder / "index.json", {}};

  CreatedFolders created;
  created.create(folder);
  // A bundle is made at one go: what a cut-off transfer leaves here is removed, not continued, so
  // that a failed run leaves nothing in a folder others read.
  const fs::path partial = folder / ("." + name + ".downloading");
  const fs::path record = folder / ("." + name + ".downloading.resume");
  remove_stale(partial);
  remove_stale(record);
  PackageFetch fetch;
  fetch.version = bundle.version;
  fetch.access = access;
  fetch.start = found.base;
  fetch.max_size = max_package_size;
  fetch.package_path = partial;
  fetch.record_path = record;
  fetch.public_keys = keys;
  std::optional<PackageFile> package;
  std::optional<ProgressBar> bar;
  std::string signature;
  try {
    signature = fetch_verified_package(fetch, bar, package);
  } catch (const std::exception& failure) {
    QLOG_DEBUG("{}", ShownText{failure.what()});
    package.reset();
    remove_stale(partial);
    remove_stale(record);
    throw Error("Could not bundle quarzel " + bundle.version + ": " + failure.what() +
                ". Nothing was written to " + dir.string() + ".");
  }
  QLOG_INFO("Verified the signature of {} for the bundle in {}", name, dir.string());

  // The package and its signature are in place before the index names them: a client that reads
  // the folder meanwhile finds the old index, or the new one with everything it lists.
  std::error_code ec;
  check(platform::sync_to_disk(partial), "Cannot write " + partial.string());
  fs::rename(partial, bundle.package, ec);
  check(ec, "Cannot write " + bundle.package.string());
  created.keep();
  const auto held = platform::OpenDirectory::open(folder);
  check(held, "Cannot open " + folder.string());
  replace_file(*held, folder, name + ".signature", signature);
  const auto indexed = bundle_index_names(file_names(folder));
  replace_file(*held, folder, "index.json", nlohmann::json(indexed).dump());
  for (const auto& indexed_name : indexed) {
    bundle.indexed_versions.emplace_back(*indexed_version(indexed_name));
  }
  check(platform::sync_to_disk(folder), "Cannot write " + folder.string());
  return bundle;
}

} // namespace quarzel
