#include "launcher/proxies.h"

#include "common/settings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quarzel {

namespace {

bool has_text(const std::optional<std::string>& value)
{
  return value && !value->empty();
}

std::string without_scheme(const std::string& host)
{
  for (const auto& prefix : {settings().PREFIX_HTTP, settings().PREFIX_HTTPS}) {
    if (host.rfind(prefix, 0) == 0) {
      return host.substr(prefix.size());
    }
  }
  return host;
}

// A letter, then letters, digits, "+", "-" or ".".
bool is_scheme_name(std::string_view text)
{
  return !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
         });
}

} // namespace

ProxyMap set_proxies(const std::optional<std::string>& proxy_host,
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
  return std::map<std::string, std::string>{{"http", url}, {"https", url}};
}

std::string redact_proxy_url(const std::string& url)
{
  // Credentials end at the last "@" (a host cannot hold one, a password can). A "://" ends a
  // scheme only behind a scheme's name: in "user:pa://ss@host" it is password text.
  const auto scheme_end = url.find("://");
  const bool has_scheme = scheme_end != std::string::npos && is_scheme_name(url.substr(0, scheme_end));
  const std::size_t start = has_scheme ? scheme_end + 3 : 0;
  const auto at = url.rfind('@');
  if (at == std::string::npos || at < start) {
    return url;
  }
  return url.substr(0, start) + "***" + url.substr(at);
}

} // namespace quarzel
