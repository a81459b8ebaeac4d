#include "authenticity/system_install.h"

#include "authenticity/package_install.h"
#include "authenticity/signature.h"
#include "authenticity/system_package.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/progress_bar.h"
#include "common/read_failure.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "platform/expected.h"
#include "platform/safe_files.h"
#include "store/package_names.h"
#include "store/version_order.h"
#include "store/version_store.h"

#include <system_error>

namespace quarzel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_zip_suffix = ".zip";

// A system install location is not ours: what stands at a signature's name may be a FIFO or a
// link to a device, which would hold or exhaust the run.
std::string read_signature_file(const fs::path& path)
{
  auto content = platform::read_regular_file(path, SIGNATURE_SIZE_LIMIT);
  if (!content) {
    throw Error("Failed to read " + path.string() + ": " +
                read_failure_text(content.error(), SIGNATURE_SIZE_LIMIT, "a signature"));
  }
  return std::move(*content);
}

// The version of a package file of this platform whose version is a version string; nothing for
// any other name. A version that is no version string could name one of the store's own files or a
// path, and a package of another platform or form is none of this machine's.
std::optional<std::string> package_version(const std::string& name)
{
  const auto version = versioned_package_file(name, THIS_PLATFORM());
  if (!version) {
    return std::nullopt;
  }
  return std::string(*version);
}

// The entries of `location` that end with ".zip" and are packages of this platform with a version
// string, in listing order; fails with the reason when it cannot be listed. Any other name is
// passed over as a listing's is.
Expected<std::vector<std::string>> zip_entries(const fs::path& location)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(location, ec), end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(k_zip_suffix)) {
      continue;
    }
    if (package_version(name)) {
      names.push_back(name);
    } else {
      QLOG_DEBUG("Passing over {}: it is no package of {} with a version string",
                 ShownText{(location / name).string()},
                 THIS_PLATFORM());
    }
  }
  if (ec) {
    return unexpected(ec.message());
  }
  return names;
}

} // namespace

Expected<std::string, InstallFailure> install_system_package(const fs::path& dir,
                                                             const std::string& zip_basename,
                                                             const fs::path& download_dir,
                                                             const PublicKeys& public_keys)
{
  const fs::path zip_path = dir / zip_basename;
  const fs::path signature_path = dir / (zip_basename + ".signature");
  const auto package = package_version(zip_basename);
  if (!package) {
    QLOG_DEBUG("Not installing {}: it is no package of {} with a version string",
               ShownText{zip_path.string()},
               THIS_PLATFORM());
    return unexpected(InstallFailure{InstallFailure::Kind::not_a_version,
                                     zip_path.string() + " is no package with a version string"});
  }
  const std::string& version = *package;
  QLOG_DEBUG("extracting the quarzel zip file. source file: {}, target dir: {}",
             zip_path.string(),
             (download_dir / version).string());

  std::string signature = read_signature_file(signature_path);
  // Read in blocks, as a download is, so that memory does not grow with the package.
  SignatureVerifier verifier(signature, public_keys);
  std::optional<ProgressBar> bar(
      std::in_place, ProgressTitle{"Verifying version: " + version, version}, size_to_show(zip_path));
  const auto read = read_in_blocks(zip_path, [&](std::string_view block) -> Expected<void> {
    bar->advance(block.size());
    verifier.update(block);
    return {};
  });
  bar.reset();
  if (!read) {
    throw Error(read.error());
  }
  if (const Expected<void> verdict = verifier.finish(); !verdict) {
    QLOG_DEBUG("Failed to validate the zip file by the signature, err: {}, zip: {}, signature: {}",
               verdict.error(),
               zip_path.string(),
               signature_path.string());
    return unexpected(InstallFailure{InstallFailure::Kind::not_verified, verdict.error()});
  }
  QLOG_INFO("Verified the signature");
  SystemPackageSource source(
      zip_path, signature_path, std::move(signature), public_keys, download_dir, version);
  auto installed = install_package({version, download_dir}, source);
  // A version directory that could not be marked valid is no passing failure of this package.
  if (!installed && installed.error().kind == InstallFailure::Kind::finalise) {
    throw Error(installed.error().message);
  }
  return installed;
}

Expected<std::string, InstallFailure>
install_from_system_locations(const std::optional<std::string>& version,
                              const fs::path& download_dir,
                              const std::vector<fs::path>& install_locations,
                              const PublicKeys& public_keys)
{
  const std::optional<std::string> wanted = version && !version->empty() ? version : std::nullopt;
  const fs::path& target_root = download_dir;
  const auto none_found = [] {
    return unexpected(InstallFailure{InstallFailure::Kind::not_found, "No system package was found"});
  };
  if (install_locations.empty()) {
    QLOG_DEBUG("no system directory is found on the current operating system.");
    return none_found();
  }
  if (public_keys.empty()) {
    throw Error("No public key is loaded.");
  }
  const PublicKeys& keys = public_keys;
  for (const fs::path& location : install_locations) {
    QLOG_DEBUG("checking {} for the quarzel zip file.", location.string());
    Expected<std::vector<std::string>> candidates = zip_entries(location);
    if (!candidates) {
      QLOG_DEBUG("Failed to list the files in {}\n{}", location.string(), candidates.error());
      continue;
    }
    if (candidates->empty()) {
      continue;
    }
    if (wanted) {
      for (const std::string& name : *candidates) {
        if (package_version(name) == *wanted) {
          return install_system_package(location, name, target_root, keys);
        }
      }
      continue;
    }
    sort_newest_first(*candidates, [](const std::string& a, const std::string& b) {
      return compare_versions(*package_version(a), *package_version(b));
    });
    return install_system_package(location, candidates->front(), target_root, keys);
  }
  return none_found();
}

} // namespace quarzel
