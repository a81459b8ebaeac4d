#pragma once

#include "store/download_lock.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// One version to install into the download directory, and how its install waits for the lock.
struct PackageInstall
{
  std::string version;
  std::filesystem::path download_dir;
  LockWait lock_wait{};
  // The log's word for a valid installation found in place ("already installed: <dir>").
  std::string_view kept_as = "already installed";
};

// The part of an install in which its package is had, and fails.
enum class InstallStage {
  fill,     // the package is put into a file and verified
  extract,  // its members are written into the version directory
  finalise, // the version directory is marked valid
};

// Where the package of an install comes from: a repository, or a file in a system install location.
class PackageSource
{
public:
  virtual ~PackageSource() = default;
  // Puts the package into a file of the download directory, verified against the keys as its
  // bytes pass, and returns that file's path; it is read from there, never held in memory. Called
  // under the download lock, when no valid installation is in place. Throws when the package
  // cannot be had or does not verify.
  virtual std::filesystem::path fill(const std::filesystem::path& version_dir) = 0;
  // Lets go of the file that fill gave, and what else it holds for the install. Called once the
  // install ends, failed or not, while the lock is still held: another install may take the file's
  // name as soon as it is released.
  virtual void release() = 0;
  // Hears of a failure at `stage` (what fill, extraction or finalisation threw), after release,
  // while it is being handled (`throw;` passes it on). Returns to make the install give nothing,
  // or throws to end the run.
  virtual void failed(const std::exception& failure, InstallStage stage) = 0;
};

// Installs install.version from `source` under the download lock, so that pruning never takes its
// directory for an abandoned one and two installs never write into it at once: a valid
// installation in place is kept as it is, anything else there is removed, then the package is
// filled, extracted and its directory marked valid. Returns the version when it is in place;
// nothing when it is no version string, when the lock is not had (why is logged at debug) or when
// source.failed returns. Throws Error when what stands in the version directory's place cannot be
// removed, and what source.failed throws.
std::optional<std::string> install_package(const PackageInstall& install, PackageSource& source);

} // namespace quarzel
