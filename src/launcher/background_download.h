#pragma once

#include "common/options.h"
#include "launcher/settings.h"
#include "platform/process.h"
#include "repository/download.h"
#include "repository/repository_access.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// The request for `version` through `access` in `mode`, with the options' log file, log level and
// size bound, starting at the base `listed_base`, into the settings' store with their keys; the
// package must be `package` when that base's release manifest names it.
DownloadRequest download_request(const Settings& settings,
                                 const Options& options,
                                 const std::string& version,
                                 const RepositoryAccess& access,
                                 std::size_t listed_base = 0,
                                 DownloadMode mode = DownloadMode::foreground,
                                 std::optional<ManifestPackage> package = std::nullopt);

// The background request that lists the repository through `access` (its release manifests
// judged as the foreground would) and then downloads the newest version it lists, when that is
// newer than the newest installed one.
DownloadRequest
listing_download_request(const Settings& settings, const Options& options, const RepositoryAccess& access);

// The request as the background download's payload (JSON text), and back (a background request
// then). parse throws Error when the payload is not one that serialise made: the worker's run ends.
std::string serialise_download_request(const DownloadRequest& request);
DownloadRequest parse_download_request(std::string_view payload);

// The background download process's entry: sets up its own logging as the request says, lists
// the repository first when the request says so, and downloads the payload's version in the
// background. Returns the process's status.
int run_background_download(const std::string& payload);

// Starts the background download in a worker process and registers it, so that it never outlives
// this process. Returns its id.
platform::ProcessId start_background_download(const DownloadRequest& request);

} // namespace quarzel
