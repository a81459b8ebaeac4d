#include "repository/repository_access.h"

#include "repository/repository_bases.h"

namespace quarzel {

RepositoryAccess repository_access(const TypedDict& options,
                                   bool testing_mode,
                                   ProxyMap proxies,
                                   std::optional<std::filesystem::path> ca_bundle)
{
  return {repository_base_urls(options),
          options.get_string(OPTION_S3_ENDPOINT_HOST),
          options.get_string(OPTION_S3_ENDPOINT_URL),
          testing_mode,
          std::move(proxies),
          std::move(ca_bundle)};
}

HttpRequest request_through(const RepositoryAccess& access, const std::string& url)
{
  HttpRequest request;
  request.url = url;
  request.proxies = access.proxies;
  request.ca_bundle = access.ca_bundle;
  return request;
}

} // namespace quarzel
