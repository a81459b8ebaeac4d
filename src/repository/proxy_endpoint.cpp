/*
 * Chooses the configured proxy by the scheme of the request URL, then cuts its text into an
 * address and optional credentials.
 */
#include "repository/proxy_endpoint.h"

#include "repository/url_parts.h"

namespace quarzel {

ProxyEndpoint split_proxy_url(const std::string& url)
{
  std::string scheme = "http://";
  std::string rest = url;
  if (const auto separator = url.find("://"); separator != std::string::npos) {
    scheme = url.substr(0, separator + 3);
    rest = url.substr(separator + 3);
  }
  const auto at = rest.rfind('@');
  if (at == std::string::npos) {
    return {scheme + rest, std::nullopt, std::nullopt};
  }
  const std::string credentials = rest.substr(0, at);
  const std::string address = scheme + rest.substr(at + 1);
  const auto colon = credentials.find(':');
  if (colon == std::string::npos) {
    return {address, credentials, std::nullopt};
  }
  // "u:a:b@h:1" gives user "u" and password "a:b"; "u:@h:1" gives an empty password, not an absent
  // one.
  return {address, credentials.substr(0, colon), credentials.substr(colon + 1)};
}

std::optional<ProxyEndpoint> proxy_for(const std::optional<Proxies>& proxies, const std::string& url)
{
  if (!proxies) {
    return std::nullopt;
  }
  const std::string& proxy = is_https_url(url) ? proxies->https : proxies->http;
  // An empty entry means no proxy for this scheme; the other entry is not tried instead.
  if (proxy.empty()) {
    return std::nullopt;
  }
  return split_proxy_url(proxy);
}

} // namespace quarzel
