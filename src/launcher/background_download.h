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

// The values a download needs, copied out of the settings and the options while the bootstrap
// still has them: a worker holds nothing of its caller but this.
struct DownloadRequest
{
  std::string version;
  RepositoryAccess access;
  // The base to start at (the access's position: the base that gave the run its listing).
  std::size_t start_base = 0;
  std::string log_file;
  std::string log_level;
  DownloadLimits limits;
  std::filesystem::path download_dir;
  // The bundled keys' file texts, in the order they are tried: what travels to the worker.
  std::vector<std::string> public_key_texts;
  // The same keys as the bootstrap read them; the worker reads them from the texts at its entry.
  PublicKeys public_keys;
};

// The request for `version` through `access`, with the options' log file, log level and size
// bound, starting at the base `listed_base`, into the settings' store with their keys.
DownloadRequest download_request(const Settings& settings,
                                 const Options& options,
                                 const std::string& version,
                                 const RepositoryAccess& access,
                                 std::size_t listed_base = 0);

// Runs download_quarzel with the request's values.
std::optional<std::string> download(const DownloadRequest& request, bool progress_bar);

// The request as the background download's payload (JSON text), and back. parse throws Error
// when the payload is not one that serialise made.
std::string serialise_download_request(const DownloadRequest& request);
DownloadRequest parse_download_request(std::string_view payload);

// The background download process's task: downloads the payload's version without a progress bar.
// Returns the process's status.
int run_background_download(const std::string& payload);

// Starts the background download in a worker process and registers it, so that it never outlives
// this process. Returns its id.
platform::ProcessId start_background_download(const DownloadRequest& request);

} // namespace quarzel
