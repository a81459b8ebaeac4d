#include "authenticity/package_install.h"

#include "authenticity/zip_extract.h"
#include "common/logging.h"
#include "common/version_pattern.h"
#include "store/version_store.h"

namespace quarzel {

namespace {

namespace fs = std::filesystem;

// Only a version string names a version directory: never the store's own files, ".." or a path.
// The callers have said why they pass over any other name; this guards the directory itself.
bool names_version_directory(const std::string& version)
{
  return VersionPattern::full_match(version);
}

// Whether the lock is had; a wait that ended without it logged why already.
Expected<void, InstallFailure> take_lock(DownloadLock& lock, const PackageInstall& install)
{
  const auto acquired = lock.acquire_for_install(install.version, install.lock_wait);
  if (!acquired) {
    QLOG_DEBUG("{}", acquired.error().message);
    return unexpected(InstallFailure{InstallFailure::Kind::lock_not_had, acquired.error().message});
  }
  if (!*acquired) {
    return unexpected(InstallFailure{InstallFailure::Kind::lock_not_had,
                                     "The download lock stayed held by another process"});
  }
  return {};
}

Expected<void, InstallFailure> fill_extract_finalise(const PackageInstall& install, PackageSource& source)
{
  const fs::path version_dir = install.download_dir / install.version;
  const auto package = source.fill(version_dir);
  if (!package) {
    return unexpected(package.error());
  }
  if (const auto extracted = extract_zip_file(*package, version_dir); !extracted) {
    InstallFailure failure{InstallFailure::Kind::extract, extracted.error().message};
    failure.out_of_space = extracted.error().out_of_space;
    return unexpected(std::move(failure));
  }
  if (const auto marked = mark_extracted_version_valid(install.version, install.download_dir); !marked) {
    return unexpected(InstallFailure{InstallFailure::Kind::finalise, marked.error()});
  }
  return {};
}

Expected<std::string, InstallFailure> fill_and_unpack(const PackageInstall& install, PackageSource& source)
{
  const auto installed = fill_extract_finalise(install, source);
  source.release();
  if (!installed) {
    source.abandon(installed.error());
    return unexpected(installed.error());
  }
  return install.version;
}

} // namespace

Expected<std::string, InstallFailure> install_package(const PackageInstall& install, PackageSource& source)
{
  if (!names_version_directory(install.version)) {
    return unexpected(
        InstallFailure{InstallFailure::Kind::not_a_version, "\"" + install.version + "\" is not a version"});
  }
  // Released on every way out, a failing clean-up included; the OS frees it if this process dies.
  DownloadLock lock(install.download_dir);
  if (auto taken = take_lock(lock, install); !taken) {
    return unexpected(taken.error());
  }
  // Only a valid directory counts as installed: one without the marker is what a killed install
  // left (pruning skips it while another process holds the lock), and writing over it would keep
  // its stray files and perhaps its marker; it must never be run.
  if (keep_valid_version_directory(install.version, install.download_dir)) {
    QLOG_DEBUG("{}: {}", install.kept_as, (install.download_dir / install.version).string());
    return install.version;
  }
  return fill_and_unpack(install, source);
}

} // namespace quarzel
