#pragma once

#include "common/typed_dict.h"
#include "launcher/launch.h"
#include "repository/http_client.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quarzel {

// Runs the pinned version: installed, downloaded, or from a system package. The client's command
// line is argv without the pinned-version option.
Launch _run_autoupgrade_with_version(const TypedDict& ret_options,
                                     const std::string& version,
                                     const ProxyMap& proxies,
                                     std::vector<std::string> argv);

// Runs the newest version the repository lists (or a system package gives), downloading it when
// needed; the installed one while the repository cannot be reached.
Launch _run_autoupgrade_without_version(const TypedDict& ret_options,
                                        bool upgrade,
                                        const ProxyMap& proxies,
                                        const std::vector<std::string>& argv);

// Runs `latest_version` once downloaded or, without an upgrade asked for, the installed one while
// it downloads in the background. The download starts at the base `listed_base`
// (repository_base_urls' position), which gave the listing.
Launch _run_latest_local_while_downloading_latest(const TypedDict& ret_options,
                                                  const std::string& latest_version,
                                                  bool upgrade,
                                                  const ProxyMap& proxies,
                                                  const std::vector<std::string>& argv,
                                                  std::size_t listed_base = 0);

} // namespace quarzel
