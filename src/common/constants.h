#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {

// The bootstrap's own version: components in order; a component may be absent.
using VersionComponents = std::vector<std::optional<std::string>>;
const VersionComponents& VERSION();
// The full version ("1.2.0") and its series ("1.2"), from VERSION(). Computed on first use.
const std::string& BOOTSTRAP_FULL_VERSION();
const std::string& BOOTSTRAP_VERSION();
// The platform tag of the running system, such as linux_x86_64. Computed on first use.
const std::string& THIS_PLATFORM();

// Platform tag from a system and machine name ("Linux", "AMD64" -> "linux_x86_64").
std::string platform_tag(const std::string& system, const std::string& machine);
// Full version and series from the bootstrap version's components.
std::string full_version(const VersionComponents& components);
std::string series_version(const VersionComponents& components);

// True on Windows.
extern const bool IS_WINDOWS;

// Fixed by the bootstrap: package file names are COMPONENT_NAME_PREFIX, the version, "-", the
// platform tag and ZIP_SUFFIX; each version directory holds QUARZEL_EXECUTABLE; pruning keeps
// NUMBER_OF_OLD_QUARZELS versions.
inline constexpr const char* COMPONENT_NAME_PREFIX = "quarzel-";
inline constexpr const char* ZIP_SUFFIX = ".zip";
extern const char* const QUARZEL_EXECUTABLE;
inline constexpr int NUMBER_OF_OLD_QUARZELS = 5;
// The auto-upgrade status file's name in the download directory.
inline constexpr const char* AUTO_UPGRADE_STATUS_NAME = "autoupgrade";
inline constexpr const char* PREFIX_HTTP = "http://";
inline constexpr const char* PREFIX_HTTPS = "https://";

// Sent with every request, so that no cache between the bootstrap and the repository answers
// with an old listing.
inline constexpr std::array<std::pair<const char*, const char*>, 2> NO_CACHE_HEADERS{
    {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}}};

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
