#pragma once

#include "repository/http_client.h"

#include <optional>
#include <string>

namespace quarzel {

// The proxies: none when host or port is absent or empty; else both schemes' requests through
// "http://{user:password@}{host without one scheme prefix}:{port}".
std::optional<Proxies> set_proxies(const std::optional<std::string>& proxy_host,
                                   const std::optional<std::string>& proxy_port,
                                   const std::optional<std::string>& proxy_user = std::nullopt,
                                   const std::optional<std::string>& proxy_password = std::nullopt);

} // namespace quarzel
