#pragma once

#include "common/settings.h"
#include "common/typed_dict.h"
#include "repository/http_client.h"
#include "store/version_store.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// How the repository is reached: its bases in the order they are tried (repository_base_url, then
// each mirror), the proxy map, and the CA bundle HTTPS servers are verified against (nothing: the
// system's trust store).
struct RepositoryAccess
{
  std::vector<std::string> base_urls;
  ProxyMap proxies;
  std::optional<std::filesystem::path> ca_bundle;

  const std::string& base_url() const { return base_urls.front(); }
};

// What one launch needs, built once in run from the settings, the command line and the options.
struct Context
{
  const Settings& settings;
  TypedDict options;
  VersionStore store;
  RepositoryAccess repository;
  // The version to run: -v/--version, else the options' version; nothing for the newest.
  std::optional<std::string> pinned;
  // --upgrade: look now, and wait for the download.
  bool upgrade = false;
  // Whether the repository may be consulted at all (not "noup", or --upgrade).
  bool auto_upgrade = true;
};

// Installs the newest package (or the one of `version`) from the settings' system install
// locations into the context's store with the settings' keys (install_from_system_locations);
// returns its version, or nothing.
std::optional<std::string> copy_system_quarzel(const Context& context,
                                               const std::optional<std::string>& version = std::nullopt);

} // namespace quarzel
