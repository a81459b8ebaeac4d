#pragma once

#include "authenticity/public_key.h"
#include "common/options.h"
#include "repository/http_client.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// What a base's release manifest must pass before its listing is used: verified by one of `keys`,
// naming this series and platform, no older than the serial accepted before (kept in the download
// directory `serials_dir`), and required when `required` or once one has been accepted.
struct ReleaseTrust
{
  bool required = false;
  PublicKeys keys;
  std::filesystem::path serials_dir;
  // Whether a manifest accepted raises the serial kept (a bundle only reads it).
  bool record = true;
};

// Where a launch keeps the last listing and release manifest of each base, to ask next time
// whether they changed (If-None-Match, If-Modified-Since) rather than fetch them whole.
struct KeptAnswers
{
  // The download directory; the copies are kept only while it is a directory.
  std::filesystem::path dir;
  // Whether a listing the server called fresh (Cache-Control: max-age, at most a day) is taken
  // as kept without asking: the automatic check of a launch, which nothing insists on.
  bool spaced = false;
};

// How the repository is reached: its bases in the order they are tried (repository_base_url, then
// each mirror), what decides each base's listing format, the proxies, and the CA bundle HTTPS
// servers are verified against (nothing: the system's trust store).
struct RepositoryAccess
{
  std::vector<std::string> base_urls;
  // A base ending in the host, or beginning with the URL, is an S3 bucket; empty text matches none.
  std::string s3_endpoint_host;
  std::string s3_endpoint_url;
  // Testing mode: every base is a local server's HTML page, and packages lie under their bare names.
  bool testing_mode = false;
  std::optional<Proxies> proxies;
  std::optional<std::filesystem::path> ca_bundle;
  // Nothing: release manifests are not looked at (a download, whose listing checked them already).
  std::optional<ReleaseTrust> release;
  // The user's wish to stop, which every request and wait made through this access heeds; never
  // set for work that nobody waits for (the background download).
  Cancellation cancel{};
  // Nothing: every listing and manifest is asked for whole (--versions, a bundle, a download).
  std::optional<KeptAnswers> kept = std::nullopt;

  const std::string& base_url() const { return base_urls.front(); }
};

// The access the options describe (repository_base_url, then the mirrors; the S3 endpoints),
// with testing mode, the proxies and the CA bundle as given.
RepositoryAccess repository_access(const Options& options,
                                   bool testing_mode,
                                   std::optional<Proxies> proxies,
                                   std::optional<std::filesystem::path> ca_bundle);

// A request to `url` through the access's proxies, verified against its CA bundle, ended when the
// access's cancellation is requested.
HttpRequest request_through(const RepositoryAccess& access, const std::string& url);

} // namespace quarzel
