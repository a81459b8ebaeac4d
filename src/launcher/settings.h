#pragma once

#include "authenticity/public_key.h"
#include "common/version_pattern.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {

// The process-wide settings, computed once at start-up and read-only afterwards.
struct Settings
{
  std::vector<std::pair<std::string, std::string>> no_cache_headers;
  int NUMBER_OF_OLD_QUARZELS = 5;
  std::string COMPONENT_NAME_PREFIX;
  std::string ZIP_SUFFIX;
  std::string BOOTSTRAP_FULL_VERSION;
  std::string BOOTSTRAP_VERSION; // the series
  std::string THIS_PLATFORM;     // the platform tag
  VersionPattern VERSION_RE;
  std::string QUARZEL_EXECUTABLE;
  std::filesystem::path QUARZEL_HOME;
  std::filesystem::path QUARZEL_DOWNLOAD_DIR;
  std::filesystem::path QUARZEL_AUTO_UPGRADE_STATUS;
  std::filesystem::path QUARZEL_DOWNLOAD_LOCK_FILE;
  std::filesystem::path PUBLIC_KEY_FILE;
  std::string public_key_data;
  std::shared_ptr<const PublicKey> PUBLIC_KEY;
  std::string PREFIX_HTTP;
  std::string PREFIX_HTTPS;
};

// The settings. Calling it before initialize_settings() computes them without a key (for tests).
const Settings& settings();

// Computes the settings from `NUMBER_OF_OLD_QUARZELS` to the lock file from the environment, the
// system and VERSION. Pure: reads, never creates anything.
Settings compute_settings();

// Start-up: stores the computed settings as the process-wide ones.
void install_settings(Settings computed);

// Loads the public key into `s`. Throws Error("No public key is bundled.") — marked by
// MissingPublicKey — when no file exists, or Error with one clear line when it cannot be read or parsed.
class MissingPublicKey : public std::runtime_error
{
public:
  MissingPublicKey() : std::runtime_error("No public key is bundled.") {}
};
void load_public_key(Settings& s);

// Platform tag from a system and machine name ("Linux", "AMD64" -> "linux_x86_64").
std::string platform_tag(const std::string& system, const std::string& machine);
// Full version and series from VERSION's components.
std::string full_version(const std::vector<std::optional<std::string>>& components);
std::string series_version(const std::vector<std::optional<std::string>>& components);

} // namespace quarzel
