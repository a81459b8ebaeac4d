#pragma once

#include "platform/expected.h"
#include "store/download_lock.h"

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

// Why an install gave no version: what failed, for the caller to act on without reading the
// message, and the message (for the log: the caller decides what the user is told).
struct InstallFailure
{
  enum class Kind {
    not_a_version, // the name is no version string: nothing was touched
    lock_not_had,  // the download lock stayed held elsewhere, or cannot be taken at all
    not_found,     // no package to install was found
    unavailable,   // the package could not be had (no base served it, a file could not take it)
    not_verified,  // the package does not verify
    blocked,       // something other than a package file of ours stands where the package goes
    extract,       // its members could not be written into the version directory
    finalise,      // the version directory could not be marked valid
  };

  Kind kind = Kind::unavailable;
  std::string message;
  // An extraction that failed with the download directory's disk full.
  bool out_of_space = false;
};

// Where the package of an install comes from: a repository, or a file in a system install location.
class PackageSource
{
public:
  virtual ~PackageSource() = default;
  // Puts the package into a file of the download directory, verified against the keys as its
  // bytes pass, and returns that file's path; it is read from there, never held in memory. Called
  // under the download lock, when no valid installation is in place. Fails when the package cannot
  // be had or does not verify.
  virtual Expected<std::filesystem::path, InstallFailure> fill(const std::filesystem::path& version_dir) = 0;
  // Lets go of the file that fill gave, and what else it holds for the install. Called once the
  // install ends, failed or not, while the lock is still held: another install may take the file's
  // name as soon as it is released.
  virtual void release() = 0;
  // Called after release when the install failed, while the lock is still held: logs the failure
  // as this source words it and removes what the install left, or leaves it to the next install.
  virtual void abandon(const InstallFailure& failure) = 0;
};

// Installs install.version from `source` under the download lock, so that pruning never takes its
// directory for an abandoned one and two installs never write into it at once: a valid
// installation in place is kept as it is, anything else there is removed, then the package is
// filled, extracted and its directory marked valid. Returns the version when it is in place, or
// why not: it is no version string, the lock is not had (why is logged at debug), or filling,
// extraction or finalisation failed (source.abandon heard of it). Throws Error when what stands in
// the version directory's place cannot be removed.
Expected<std::string, InstallFailure> install_package(const PackageInstall& install, PackageSource& source);

} // namespace quarzel
