#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {

// The process-wide settings: computed once at start-up from the build, the system and the
// environment, and read-only afterwards. Nothing else reads the environment.
struct Settings
{
  // From the environment (see k_environment in settings.cpp).
  std::filesystem::path QUARZEL_HOME;
  std::filesystem::path QUARZEL_DOWNLOAD_DIR;
  std::filesystem::path QUARZEL_AUTO_UPGRADE_STATUS;
  std::vector<std::filesystem::path> QUARZEL_INSTALL_LOCATIONS;
  bool testing_mode = false;
  std::string testing_port;
  std::optional<std::string> proxy_password;

  // The bundled public key: the file, its text, and the DER the start-up check accepted (empty
  // until the key is loaded).
  std::filesystem::path PUBLIC_KEY_FILE;
  std::string public_key_data;
  std::string PUBLIC_KEY;
  // The key a publisher will sign with next, the same three; text and DER stay empty when no such
  // file is installed.
  std::filesystem::path NEXT_PUBLIC_KEY_FILE;
  std::string next_public_key_data;
  std::string NEXT_PUBLIC_KEY;
};

// Computes the settings from the build, the system and the environment. Reads; creates nothing.
Settings compute_settings();

// Platform tag from a system and machine name ("Linux", "AMD64" -> "linux_x86_64").
std::string platform_tag(const std::string& system, const std::string& machine);
// Full version and series from the bootstrap version's components.
std::string full_version(const std::vector<std::optional<std::string>>& components);
std::string series_version(const std::vector<std::optional<std::string>>& components);

} // namespace quarzel
