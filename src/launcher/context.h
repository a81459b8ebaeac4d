#pragma once

#include "common/options.h"
#include "launcher/settings.h"
#include "repository/download.h"
#include "repository/repository_access.h"
#include "store/version_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// What one launch needs, built once in run from the settings, the command line and the options.
struct Context
{
  const Settings& settings;
  Options options;
  VersionStore store;
  RepositoryAccess repository;
  // The version to run: -v/--version, else the options' version; nothing for the newest.
  std::optional<std::string> pinned;
  // --upgrade: look now, and wait for the download.
  bool upgrade = false;
  // Whether the repository may be consulted at all (not "noup", or --upgrade).
  bool auto_upgrade = true;
  // The client's command line (argv[0] the program name): client_arguments of the bootstrap's.
  std::vector<std::string> client_argv;
};

// Installs the newest package (or the one of `version`) from the settings' system install
// locations into the context's store with the settings' keys (install_from_system_locations);
// returns its version, or nothing.
std::optional<std::string> copy_system_quarzel(const Context& context,
                                               const std::optional<std::string>& version = std::nullopt);

} // namespace quarzel
