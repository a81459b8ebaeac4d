#include "launcher/proxies.h"

#include "common/constants.h"

namespace quarzel {

namespace {

bool has_text(const std::optional<std::string>& value)
{
  return value && !value->empty();
}

std::string without_scheme(const std::string& host)
{
  // Neither prefix is a start of the other, so their order does not matter, and returning at the
  // first match strips one prefix at most.
  for (const std::string_view prefix : {PREFIX_HTTP, PREFIX_HTTPS}) {
    if (host.starts_with(prefix)) {
      return host.substr(prefix.size());
    }
  }
  return host;
}

} // namespace

std::optional<Proxies> set_proxies(const std::optional<std::string>& proxy_host,
                                   const std::optional<std::string>& proxy_port,
                                   const std::optional<std::string>& proxy_user,
                                   const std::optional<std::string>& proxy_password)
{
  if (!has_text(proxy_host) || !has_text(proxy_port)) {
    return std::nullopt;
  }
  std::string proxy_auth;
  if (has_text(proxy_user) || has_text(proxy_password)) {
    proxy_auth = proxy_user.value_or("") + ":" + proxy_password.value_or("") + "@";
  }
  const std::string url = "http://" + proxy_auth + without_scheme(*proxy_host) + ":" + *proxy_port;
  return Proxies{url, url};
}

} // namespace quarzel
