#pragma once

#include "common/typed_dict.h"
#include "repository/http_client.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quarzel {

void _run_autoupgrade_with_version(const TypedDict& ret_options,
                                   const std::string& version,
                                   const ProxyMap& proxies,
                                   std::vector<std::string>& argv);

// Returns only when no client could be started.
void _run_autoupgrade_without_version(const TypedDict& ret_options,
                                      bool upgrade,
                                      const ProxyMap& proxies,
                                      const std::vector<std::string>& argv);

// Returns only when no client could be started. The download starts at the base `listed_base`
// (repository_base_urls' position), which gave the listing.
void _run_latest_local_while_downloading_latest(const TypedDict& ret_options,
                                                const std::string& latest_version,
                                                bool upgrade,
                                                const ProxyMap& proxies,
                                                const std::vector<std::string>& argv,
                                                std::size_t listed_base = 0);

} // namespace quarzel
