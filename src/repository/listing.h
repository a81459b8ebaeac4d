#pragma once

#include "common/typed_dict.h"
#include "repository/http_client.h"
#include "repository/retry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {

// How a repository lists its packages.
enum class DownloadMode {
  test = 0,     // a local server's HTML directory page (testing mode)
  prod = 1,     // an S3 bucket's list-objects XML
  prod_new = 2, // a JSON index: an array of package file names
};

// The listing mode and search URL for a base URL. `options` gives the S3 endpoint texts.
std::pair<DownloadMode, std::string> get_repository_search_url(const std::string& repository_base_url,
                                                               const TypedDict& options);

// The listing entries, newest first; empty when the repository cannot be reached. Each listing
// below is one request, made again under `retry` when it fails in a way that may pass.
std::vector<std::string>
list_quarzel_files(const TypedDict& options, const ProxyMap& proxies, const RetryPolicy& retry = {});

std::vector<std::string> extract_quarzel_files_from_prod(const std::string& response);
std::vector<std::string> extract_quarzel_files_from_prod_new(const std::string& response);
std::vector<std::string> extract_quarzel_files_from_test(const std::string& response);

// With a version: that version when the repository holds exactly its package, else nothing.
// Without: the newest version listed, or nothing.
std::optional<std::string> check_remote_quarzel(const TypedDict& options,
                                                const std::optional<std::string>& version = std::nullopt,
                                                const ProxyMap& proxies = std::nullopt,
                                                const RetryPolicy& retry = {});

// The newest version the repository lists, and whether it gave a listing at all: `listed` is false
// when the request got no response, the response was not a success, or its body does not read as
// a listing; true for a listing, also an empty one.
struct RemoteNewest
{
  std::optional<std::string> version;
  bool listed = false;
};

// As check_remote_quarzel without a version, telling an unreachable repository from an empty one.
RemoteNewest
check_remote_newest(const TypedDict& options, const ProxyMap& proxies, const RetryPolicy& retry = {});

// Prints the version of every entry, newest first, one per line on the output stream.
void show_quarzel_versions(const TypedDict& options, const ProxyMap& proxies, const RetryPolicy& retry = {});

// Collects package file names from li items of an HTML directory page.
class QuarzelHTMLParser
{
public:
  // Feeds the whole page once.
  void feed(const std::string& html);
  void handle_starttag(const std::string& tag);
  void handle_endtag(const std::string& tag);
  void handle_data(const std::string& data);
  const std::vector<std::string>& files() const { return _quarzel_files; }

private:
  bool _capturing = false;
  std::vector<std::string> _quarzel_files;
};

} // namespace quarzel
