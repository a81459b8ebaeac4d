/*
 * Computes the launcher's settings and keeps them in one process-wide slot. compute_settings fills
 * a value from the environment, the system and VERSION, load_public_key adds the key to it, and
 * install_settings stores it for settings() to hand out. The key must be loaded before installing,
 * since readers get the slot as const.
 */
#include "launcher/settings.h"

#include "common/text.h"
#include "common/constants.h"
#include "common/errors.h"
#include "platform/safe_files.h"
#include "platform/system_info.h"

#include <algorithm>
#include <cctype>

namespace quarzel {

namespace {

std::optional<Settings>& settings_slot()
{
  // Built on first use, so the slot is ready even for a call made during static initialisation.
  static std::optional<Settings> slot;
  return slot;
}

std::string join_present(const VersionComponents& components, std::size_t count)
{
  std::string joined;
  // count limits positions, not the parts found: components "1", none, "3" with count 2 give "1",
  // and with count 3 give "1.3".
  for (std::size_t i = 0; i < std::min(count, components.size()); ++i) {
    if (!components[i]) {
      continue;
    }
    if (!joined.empty()) {
      joined += '.';
    }
    joined += *components[i];
  }
  return joined;
}

std::filesystem::path quarzel_home()
{
  if (auto workspace = platform::get_env("WORKSPACE")) {
    return std::filesystem::path(*workspace) / ".quarzel";
  }
  return platform::home_directory() / ".quarzel";
}

} // namespace

std::string platform_tag(const std::string& system, const std::string& machine)
{
  // Only the system name is lowercased; a machine name other than "AMD64" is kept as it is.
  return to_lower(system) + "_" + (machine == "AMD64" ? std::string("x86_64") : machine);
}

std::string full_version(const VersionComponents& components)
{
  return join_present(components, components.size());
}

std::string series_version(const VersionComponents& components)
{
  return join_present(components, 2);
}

Settings compute_settings()
{
  Settings s;
  s.no_cache_headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  s.NUMBER_OF_OLD_QUARZELS = 5;
  s.COMPONENT_NAME_PREFIX = "quarzel-";
  s.ZIP_SUFFIX = ".zip";
  s.BOOTSTRAP_FULL_VERSION = full_version(VERSION());
  s.BOOTSTRAP_VERSION = series_version(VERSION());
  s.THIS_PLATFORM = platform_tag(platform::system_name(), platform::machine_name());
  s.QUARZEL_EXECUTABLE = IS_WINDOWS ? "quarzel.exe" : "quarzel";
  s.QUARZEL_HOME = quarzel_home();
  // Needs QUARZEL_HOME from the line above as its fallback; the status and lock paths below are in
  // turn built on this directory.
  s.QUARZEL_DOWNLOAD_DIR = platform::get_env(QUARZEL_DOWNLOAD_DIR_ENV).value_or(s.QUARZEL_HOME.string());
  s.QUARZEL_AUTO_UPGRADE_STATUS = s.QUARZEL_DOWNLOAD_DIR / "autoupgrade";
  s.QUARZEL_DOWNLOAD_LOCK_FILE = s.QUARZEL_DOWNLOAD_DIR / "downloadlck";
  s.PREFIX_HTTP = "http://";
  s.PREFIX_HTTPS = "https://";
  return s;
}

void load_public_key(Settings& s)
{
  s.PUBLIC_KEY_FILE = PACKAGE_ROOT() / "quarzel.pubkey";
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(s.PUBLIC_KEY_FILE, ec);
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // read below instead of being reported as missing.
  if (ec || !std::filesystem::exists(status)) {
    throw MissingPublicKey();
  }
  // A true result means the read failed.
  if (platform::read_file(s.PUBLIC_KEY_FILE, s.public_key_data)) {
    throw Error("Cannot read the public key file " + s.PUBLIC_KEY_FILE.string());
  }
  try {
    // Parsing errors are rethrown with the file's path, so the message says which file to look at.
    s.PUBLIC_KEY = std::make_shared<const PublicKey>(PublicKey::from_pkcs1_pem(s.public_key_data));
  } catch (const Error& e) {
    throw Error("The public key file " + s.PUBLIC_KEY_FILE.string() + " is not usable: " + e.what());
  }
}

void install_settings(Settings computed)
{
  settings_slot() = std::move(computed);
}

const Settings& settings()
{
  auto& slot = settings_slot();
  if (!slot) {
    // Computed without load_public_key, so PUBLIC_KEY stays null on this path.
    slot = compute_settings();
  }
  return *slot;
}

} // namespace quarzel
