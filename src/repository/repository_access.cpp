/*
 * Gathers the options and per-run settings into one RepositoryAccess, and copies its proxies, CA
 * bundle and cancellation into a request for a given URL.
 */
#include "repository/repository_access.h"

#include "repository/repository_bases.h"

namespace quarzel {

RepositoryAccess repository_access(const Options& options,
                                   bool testing_mode,
                                   std::optional<Proxies> proxies,
                                   std::optional<std::filesystem::path> ca_bundle)
{
  // Values follow the order of RepositoryAccess's members. The last one leaves `release` unset,
  // and `cancel` and `kept` take their defaults, so a caller needing them sets them afterwards.
  return {repository_base_urls(options),
          options.s3_endpoint_host,
          options.s3_endpoint_url,
          testing_mode,
          std::move(proxies),
          std::move(ca_bundle),
          std::nullopt};
}

HttpRequest request_through(const RepositoryAccess& access, const std::string& url)
{
  HttpRequest request;
  request.url = url;
  request.proxies = access.proxies;
  request.ca_bundle = access.ca_bundle;
  request.cancel = access.cancel;
  return request;
}

} // namespace quarzel
