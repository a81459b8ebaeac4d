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

bool take_lock(DownloadLock& lock, const PackageInstall& install)
{
  try {
    return lock.acquire_for_install(install.version, install.lock_wait);
  } catch (const std::exception& failure) {
    QLOG_DEBUG("{}", failure.what());
    return false;
  }
}

std::optional<std::string> fill_and_unpack(const PackageInstall& install, PackageSource& source)
{
  const fs::path version_dir = install.download_dir / install.version;
  InstallStage stage = InstallStage::fill;
  try {
    const fs::path package = source.fill(version_dir);
    stage = InstallStage::extract;
    extract_zip_file(package, version_dir);
    stage = InstallStage::finalise;
    mark_extracted_version_valid(install.version, install.download_dir);
  } catch (const std::exception& failure) {
    source.release();
    source.failed(failure, stage);
    return std::nullopt;
  }
  source.release();
  return install.version;
}

} // namespace

std::optional<std::string> install_package(const PackageInstall& install, PackageSource& source)
{
  if (!names_version_directory(install.version)) {
    return std::nullopt;
  }
  // Released on every way out, a failing clean-up included; the OS frees it if this process dies.
  DownloadLock lock(install.download_dir);
  if (!take_lock(lock, install)) {
    return std::nullopt;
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
