#pragma once

#include "authenticity/release_manifest.h"
#include "repository/http_client.h"
#include "repository/repository_access.h"
#include "repository/retry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {

// How a repository lists its packages.
enum class ListingFormat {
  html_page,  // a local server's HTML directory page (testing mode)
  s3_bucket,  // an S3 bucket's list-objects XML
  json_index, // a JSON index: an array of package file names
};

// The listing format and search URL for a base URL, as the access's S3 endpoints and testing mode decide.
std::pair<ListingFormat, std::string> get_repository_search_url(const std::string& repository_base_url,
                                                                const RepositoryAccess& access);

// The newest version the repository lists, and whether it gave a listing at all: `listed` is false
// when the request got no response, the response was not a success, or its body does not read as
// a listing; true for a listing, also an empty one.
// `base` is the base that gave the listing (repository_base_urls' position: 0 repository_base_url,
// i the i-th mirror), where a download of what it lists starts; the last one tried when none did.
// With a release manifest from that base, `package` is what the version's package must be; a
// manifest past its expiry over http(s) gives no listing, and `expired_manifest` says so (naming
// the base and the expiry) when no other base gave one.
struct RemoteNewest
{
  std::optional<std::string> version;
  bool listed = false;
  std::size_t base = 0;
  std::optional<ManifestPackage> package;
  std::string expired_manifest;
};

// The newest version listed, or nothing, telling an unreachable repository from an empty one. Each
// listing request goes to the access's first base (repository_base_url), and to each mirror in turn
// while the last one tried got no response or answered 5xx; each is made again under `retry` first
// when it fails in a way that may pass. A file URL is listed as a JSON index only.
RemoteNewest check_remote_newest(const RepositoryAccess& access, const RetryPolicy& retry = {});

// That version when the repository holds exactly its package, else nothing, listed as
// check_remote_newest lists; also telling whether and where the repository gave a listing.
RemoteNewest check_remote_version(const RepositoryAccess& access,
                                  const std::string& version,
                                  const RetryPolicy& retry = {});

// Prints the version of every entry, newest first, one per line on the output stream. Returns
// whether the repository gave a listing (also an empty one).
bool show_quarzel_versions(const RepositoryAccess& access, const RetryPolicy& retry = {});

} // namespace quarzel
