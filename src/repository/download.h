#pragma once

#include "authenticity/public_key.h"
#include "common/options.h"
#include "repository/http_client.h"
#include "repository/package_download.h"
#include "repository/progress_bar.h"
#include "repository/repository_access.h"
#include "repository/retry.h"
#include "store/download_lock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// Bounds of one download. Tests shorten the wait for the lock; the background download carries
// both to its worker.
struct DownloadLimits
{
  std::chrono::milliseconds lock_wait{DOWNLOAD_LOCK_TIMEOUT};
  std::uint64_t max_package_size = default_max_package_size();
  std::chrono::milliseconds lock_notice_after{DOWNLOAD_LOCK_NOTICE_AFTER};
  // How the signature and package requests are made again; tell_user is taken from the progress bar.
  RetryPolicy retry{};
  std::chrono::milliseconds checkpoint_interval{RESUME_CHECKPOINT_INTERVAL};
};

// Where a download goes and what it is verified with: the store's directory, the keys, and the
// text of their files (logged when a package does not verify).
struct DownloadTarget
{
  std::filesystem::path download_dir;
  PublicKeys public_keys;
  std::string public_key_data;
};

// One package to fetch and verify, from the access's bases from `start` on.
struct PackageFetch
{
  std::string version;
  RepositoryAccess access;
  std::size_t start = 0;
  std::uint64_t max_size = 0;
  // With a version, the progress bar of fetch_package.
  std::optional<std::string> bar_version;
  // Where the package is kept (a PackageFile, made anew for each base), and the record from which
  // a transfer cut off there is continued.
  std::filesystem::path package_path;
  std::filesystem::path record_path;
  std::chrono::milliseconds checkpoint_interval{RESUME_CHECKPOINT_INTERVAL};
  // How each request is made again before the next base is tried.
  RetryPolicy retry{};
  // The keys it may verify with; none fails the verification.
  PublicKeys public_keys;
};

// Fetches the signature and then the package (streamed into `package`), and verifies it, from the
// first base that serves them: each request is made again under `retry` first, then the next base
// is tried while one is left when a request gets no response or answers 5xx or 404. An answer with
// an error status is never taken for either, and no package is asked for without its signature.
// The hints of the failed requests are told, and each base after the first is announced in the
// log ("Downloading <package URL>"). Returns the signature. Throws Error when the last base tried
// fails, or a request fails in a way no other base would mend (another error status), or the
// package does not verify (it never moves on to another base then); and as fetch_package does.
std::string fetch_verified_package(const PackageFetch& fetch,
                                   std::optional<ProgressBar>& bar,
                                   std::optional<PackageFile>& package);

// The package URL of a version below the base URL: the bare package file name in testing mode,
// the repository key otherwise. The signature lies at this URL followed by ".signature".
std::string
package_url(const std::string& version, const std::string& repository_base_url, bool testing_mode);

// Downloads, verifies, extracts and finalises one version under the download lock, continuing what
// an earlier transfer of its package left (package_download.h). Returns the version when it is
// installed, or was already (an invalid directory in its place is removed first), nothing
// otherwise. With progress_bar false (the background download) it first sets up logging with
// log_file and log_level. The package and its signature come from the access's bases, from
// `start_base` on (the base that gave the run its listing: those before it failed already), as
// fetch_verified_package tells.
// Throws only when that logging set-up or a removal fails.
std::optional<std::string> download_quarzel(const std::string& version,
                                            const RepositoryAccess& access,
                                            std::size_t start_base,
                                            const std::string& log_file,
                                            const std::string& log_level,
                                            bool progress_bar,
                                            const DownloadLimits& limits,
                                            const DownloadTarget& target);

} // namespace quarzel
