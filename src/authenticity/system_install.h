#pragma once

#include "authenticity/public_key.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// Installs the newest signed package (or the one of `version`) from the first of
// `install_locations` that holds one into `download_dir`; returns its version, or nothing. A
// package verifies with any of `public_keys`. Throws Error when there are locations but no key.
std::optional<std::string>
install_from_system_locations(const std::optional<std::string>& version,
                              const std::filesystem::path& download_dir,
                              const std::vector<std::filesystem::path>& install_locations,
                              const PublicKeys& public_keys);

// Installs one package from `dir` (a valid installation of its version is kept as it is); returns
// its version, or nothing when it fails verification or extraction. Throws Error when the package
// or its signature cannot be read, an invalid directory in its place cannot be removed, or
// finalisation fails.
std::optional<std::string> install_system_package(const std::filesystem::path& dir,
                                                  const std::string& zip_basename,
                                                  const std::filesystem::path& download_dir,
                                                  const PublicKeys& public_keys);

} // namespace quarzel
