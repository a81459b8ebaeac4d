#pragma once

#include "authenticity/public_key.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// Installs the newest signed package (or the one of `version`) from the system install locations
// into the download directory; returns its version, or nothing. A package verifies with any of
// `public_keys`, by default the bundled ones.
std::optional<std::string> install_from_system_locations(
    const std::optional<std::string>& version = std::nullopt,
    const std::optional<std::filesystem::path>& download_dir = std::nullopt,
    const std::optional<std::vector<std::filesystem::path>>& install_locations = std::nullopt,
    const PublicKeys* public_keys = nullptr);

// Installs one package from `dir` (a valid installation of its version is kept as it is); returns
// its version, or nothing when it fails verification or extraction. Throws Error when the package
// or its signature cannot be read, an invalid directory in its place cannot be removed, or
// finalisation fails.
std::optional<std::string> install_system_package(const std::filesystem::path& dir,
                                                  const std::string& zip_basename,
                                                  const std::filesystem::path& download_dir,
                                                  const PublicKeys& public_keys);

} // namespace quarzel
