#pragma once

#include "authenticity/package_install.h"
#include "authenticity/public_key.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// Installs the newest signed package (or the one of `version`) from the first of
// `install_locations` that holds one into `download_dir`; returns its version, or why not
// (not_found when no location holds one). A package verifies with any of `public_keys`. Throws
// Error when there are locations but no key, and as install_system_package does.
Expected<std::string, InstallFailure>
install_from_system_locations(const std::optional<std::string>& version,
                              const std::filesystem::path& download_dir,
                              const std::vector<std::filesystem::path>& install_locations,
                              const PublicKeys& public_keys);

// Installs one package from `dir` (a valid installation of its version is kept as it is); returns
// its version, or why not when it is no package with a version string, fails verification or
// extraction, or the lock is not had. Throws Error when the package or its signature cannot be
// read, an invalid directory in its place cannot be removed, or finalisation fails: a system
// install location that holds such a package fails every run until someone mends it.
Expected<std::string, InstallFailure> install_system_package(const std::filesystem::path& dir,
                                                             const std::string& zip_basename,
                                                             const std::filesystem::path& download_dir,
                                                             const PublicKeys& public_keys);

} // namespace quarzel
