#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// The bootstrap's own version: components in order; a component may be absent.
using VersionComponents = std::vector<std::optional<std::string>>;
const VersionComponents& VERSION();

// True on Windows.
extern const bool IS_WINDOWS;

// Names of the environment variables the bootstrap reads.
inline constexpr const char* QUARZEL_DOWNLOAD_DIR_ENV = "QUARZEL_DOWNLOAD_DIR";
inline constexpr const char* QUARZEL_TESTING = "QUARZEL_TESTING";
inline constexpr const char* QUARZEL_HTTP_PORT = "QUARZEL_HTTP_PORT";
inline constexpr const char* QUARZEL_PROXY_PWD = "QUARZEL_PROXY_PWD";
inline constexpr const char* QUARZEL_INSTALL_LOCATIONS_ENV = "QUARZEL_INSTALL_LOCATIONS";

// Directory of the data files quarzel.pubkey, quarzel.cnf and cacert.pem: <exe dir>/../share/quarzel,
// from the executable's real path. Computed on first use.
const std::filesystem::path& PACKAGE_ROOT();

} // namespace quarzel
