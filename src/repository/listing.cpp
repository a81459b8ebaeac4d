#include "repository/listing.h"

#include "common/cli_output.h"
#include "common/constants.h"
#include "common/logging.h"
#include "launcher/settings.h"
#include "repository/package_names.h"
#include "store/version_order.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <numeric>
#include <variant>

namespace quarzel {

namespace {

std::string series_and_platform()
{
  return settings().BOOTSTRAP_VERSION + "/" + settings().THIS_PLATFORM;
}

std::vector<std::string> extract_entries(DownloadMode mode, const std::string& body)
{
  switch (mode) {
  case DownloadMode::prod:
    return extract_quarzel_files_from_prod(body);
  case DownloadMode::prod_new:
    return extract_quarzel_files_from_prod_new(body);
  case DownloadMode::test:
    break;
  }
  return extract_quarzel_files_from_test(body);
}

// A listing entry with its version, cut out once.
struct ListedPackage
{
  std::string entry;
  std::string version;
};

// Sorts as _cmp_quarzel_file_versions does, stable, newest first. Each entry's version is cut out
// once rather than at every comparison (which made a listing of thousands of entries slow and
// repeated the warning for an odd name at every comparison); the comparisons are the same.
std::vector<ListedPackage> newest_first(std::vector<std::string> entries)
{
  std::vector<ListedPackage> listed;
  listed.reserve(entries.size());
  for (auto& entry : entries) {
    std::string version = _extract_version_from_name(entry);
    listed.push_back({std::move(entry), std::move(version)});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const ListedPackage& a, const ListedPackage& b) {
    return compare_versions(a.version, b.version) > 0;
  });
  return listed;
}

std::vector<ListedPackage> list_packages(const TypedDict& options, const ProxyMap& proxies)
{
  const auto [mode, search_url] =
      get_repository_search_url(options.get_string(OPTION_REPOSITORY_BASE_URL), options);
  QLOG_DEBUG("Checking Repository: {}", search_url);

  HttpRequest request;
  request.url = search_url;
  request.proxies = proxies;
  request.max_body_bytes = LISTING_BODY_LIMIT;
  auto result = http_get(request);
  if (const auto* failure = std::get_if<RequestFailure>(&result)) {
    QLOG_DEBUG(
        "Failed to list the available quarzel files in remote: {}, {}", search_url, failure->description);
    const auto [host, port] = url_host_port(search_url);
    dump_ssl_error(*failure, options, host, port);
    return {};
  }
  const auto& body = std::get<HttpResponse>(result).body;
  QLOG_DEBUG("List Objects: {}", body);

  return newest_first(extract_entries(mode, body));
}

} // namespace

std::pair<DownloadMode, std::string> get_repository_search_url(const std::string& repository_base_url,
                                                               const TypedDict& options)
{
  if (is_testing_mode()) {
    return {DownloadMode::test, repository_base_url};
  }
  const std::string endpoint_host = options.get_string(OPTION_S3_ENDPOINT_HOST);
  const std::string endpoint_url = options.get_string(OPTION_S3_ENDPOINT_URL);
  if ((!endpoint_host.empty() && repository_base_url.ends_with(endpoint_host)) ||
      (!endpoint_url.empty() && repository_base_url.starts_with(endpoint_url))) {
    return {DownloadMode::prod, repository_base_url + "?prefix=" + series_and_platform()};
  }
  return {DownloadMode::prod_new, repository_base_url + "/" + series_and_platform() + "/index.json"};
}

std::vector<std::string> list_quarzel_files(const TypedDict& options, const ProxyMap& proxies)
{
  std::vector<std::string> entries;
  for (auto& package : list_packages(options, proxies)) {
    entries.push_back(std::move(package.entry));
  }
  return entries;
}

std::optional<std::string> check_remote_quarzel(const TypedDict& options,
                                                const std::optional<std::string>& version,
                                                const ProxyMap& proxies)
{
  const auto entries = list_quarzel_files(options, proxies);
  if (version && !version->empty()) {
    const std::string expected = is_testing_mode() ? package_file_name(*version) : repository_key(*version);
    if (std::find(entries.begin(), entries.end(), expected) != entries.end()) {
      return *version;
    }
    return std::nullopt;
  }
  if (entries.empty()) {
    return std::nullopt;
  }
  QLOG_DEBUG("Available quarzel files: {}", entries);
  QLOG_DEBUG("quarzel file: {}", entries.front());
  return _extract_version_from_name(entries.front());
}

void show_quarzel_versions(const TypedDict& options, const ProxyMap& proxies)
{
  // One line per entry, handed over at once: thousands of versions are one write, not thousands.
  const auto packages = list_packages(options, proxies);
  if (packages.empty()) {
    return;
  }
  std::string lines = packages.front().version;
  for (auto package = packages.begin() + 1; package != packages.end(); ++package) {
    lines.append("\n").append(package->version);
  }
  cli_output(options, lines);
}

} // namespace quarzel
