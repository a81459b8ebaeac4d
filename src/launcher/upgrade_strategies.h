#pragma once

#include "common/typed_dict.h"
#include "repository/http_client.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quarzel {

void run_pinned_from_repository(const TypedDict& ret_options,
                                const std::string& version,
                                const ProxyMap& proxies,
                                std::vector<std::string>& argv);

// Returns only when no client could be started.
void run_newest_from_repository(const TypedDict& ret_options,
                                bool upgrade,
                                const ProxyMap& proxies,
                                const std::vector<std::string>& argv);

// Returns only when no client could be started. The download starts at the base `listed_base`
// (repository_base_urls' position), which gave the listing.
void run_installed_while_downloading(const TypedDict& ret_options,
                                     const std::string& latest_version,
                                     bool upgrade,
                                     const ProxyMap& proxies,
                                     const std::vector<std::string>& argv,
                                     std::size_t listed_base = 0);

} // namespace quarzel
