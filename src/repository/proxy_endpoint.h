#pragma once

#include "repository/http_client.h"

#include <optional>
#include <string>

namespace quarzel {

// A proxy URL taken apart: the address without credentials, and the credentials as given.
struct ProxyEndpoint
{
  std::string address; // "http://host:port"
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Splits a proxy URL "scheme://[user:password@]host:port". The credentials end at the last "@"
// (a host cannot hold one; a password can) and the user at the first ":" (Basic authentication
// forbids ":" in a user name). Nothing is unescaped: the parts are the text as written.
ProxyEndpoint split_proxy_url(const std::string& url);

// The proxy for `url`: the https one for https URLs, else the http one.
std::optional<ProxyEndpoint> proxy_for(const std::optional<Proxies>& proxies, const std::string& url);

} // namespace quarzel
