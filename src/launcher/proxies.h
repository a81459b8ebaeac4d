#pragma once

#include "repository/http_client.h"

#include <optional>
#include <string>

namespace quarzel {

// The proxy map: none when host or port is absent or empty; else "http" and "https" both mapped to
// "http://{user:password@}{host without one scheme prefix}:{port}".
ProxyMap set_proxies(const std::optional<std::string>& proxy_host,
                     const std::optional<std::string>& proxy_port,
                     const std::optional<std::string>& proxy_user = std::nullopt,
                     const std::optional<std::string>& proxy_password = std::nullopt);

// A proxy URL or host (with or without a scheme) with any credentials part replaced by "***", for
// whatever is logged or shown.
std::string redact_proxy_url(const std::string& url);

} // namespace quarzel
