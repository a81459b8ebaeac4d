#pragma once

#include "authenticity/public_key.h"
#include "repository/http_client.h"
#include "repository/package_download.h"
#include "repository/retry.h"
#include "store/download_lock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quarzel {

// Bounds of one download. Tests shorten the wait for the lock; the background download carries
// both to its worker.
struct DownloadLimits
{
  std::chrono::milliseconds lock_wait{DOWNLOAD_LOCK_TIMEOUT};
  std::uint64_t max_package_size = 1ull << 30;
  std::chrono::milliseconds lock_notice_after{DOWNLOAD_LOCK_NOTICE_AFTER};
  // How the signature and package requests are made again; tell_user is taken from the progress bar.
  RetryPolicy retry{};
  std::chrono::milliseconds checkpoint_interval{RESUME_CHECKPOINT_INTERVAL};
};

// Where a download goes and what it is verified with; each part unset means the settings' value
// (QUARZEL_DOWNLOAD_DIR, the bundled keys and the text of their files). Tests set them.
struct DownloadTarget
{
  std::optional<std::filesystem::path> download_dir;
  std::optional<PublicKeys> public_keys;
  std::optional<std::string> public_key_data;
};

// The package URL of a version below the base URL: the bare package file name in testing mode,
// the repository key otherwise. The signature lies at this URL followed by ".signature".
std::string package_url(const std::string& version, const std::string& repository_base_url);

// Downloads, verifies, extracts and finalises one version under the download lock, continuing what
// an earlier transfer of its package left (package_download.h). Returns the version when it is
// installed, or was already (an invalid directory in its place is removed first), nothing
// otherwise. With progress_bar false (the background download) it first sets up
// logging with log_file and log_level.
// Throws only when that logging set-up or a removal fails.
std::optional<std::string> download_quarzel(const std::string& version,
                                            const std::string& repository_base_url,
                                            const std::string& log_file,
                                            const std::string& log_level,
                                            const ProxyMap& proxies,
                                            bool progress_bar = true,
                                            const DownloadLimits& limits = {},
                                            const DownloadTarget& target = {});

} // namespace quarzel
