#pragma once

#include "authenticity/public_key.h"
#include "store/version_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// The process-wide settings: computed once at start-up from the build, the system and the
// environment, and read-only afterwards. Nothing else reads the environment.
struct Settings
{
  // From the environment (see k_environment in settings.cpp). The download directory is the
  // store's: nothing else keeps it.
  std::filesystem::path home;
  VersionStore store{std::filesystem::path()};
  std::vector<std::filesystem::path> install_locations;
  bool testing_mode = false;
  std::string testing_port;
  std::optional<std::string> proxy_password;

  // The CA bundle that HTTPS servers are verified against (choose_ca_bundle).
  std::optional<std::filesystem::path> ca_bundle;

  // The bundled keys as start-up read and checked them: quarzel.pubkey, then quarzel.next.pubkey
  // when it is installed. The keys stay empty until they are loaded; the texts are the files'
  // texts in the same order, for the background download's worker, which is another process.
  std::filesystem::path public_key_file;
  std::filesystem::path next_public_key_file;
  PublicKeys public_keys;
  std::vector<std::string> public_key_texts;
};

// Computes the settings from the build, the system and the environment. Reads; creates nothing.
Settings compute_settings();

} // namespace quarzel
