#pragma once

#include "authenticity/package_install.h"
#include "authenticity/public_key.h"
#include "authenticity/release_manifest.h"
#include "common/options.h"
#include "common/progress_bar.h"
#include "repository/http_client.h"
#include "repository/package_download.h"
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
  std::uint64_t max_package_size = DEFAULT_MAX_PACKAGE_SIZE;
  std::chrono::milliseconds lock_notice_after{DOWNLOAD_LOCK_NOTICE_AFTER};
  // How the signature and package requests are made again; tell_user holds in the foreground only.
  RetryPolicy retry{};
  std::chrono::milliseconds checkpoint_interval{RESUME_CHECKPOINT_INTERVAL};
};

// Whether the user waits for a download (a progress bar, the lock's and the retries' notices on
// the error stream), or a client runs on the terminal meanwhile and only the log hears of it.
enum class DownloadMode { foreground, background };

// One download: the version, where it comes from, its bounds, the keys it is verified with and
// the store it goes into. The launcher builds it, and the background download's worker receives
// the same value; it holds nothing of the process that built it.
struct DownloadRequest
{
  std::string version;
  RepositoryAccess access;
  // The base to start at (the access's position: the base that gave the run its listing).
  std::size_t start_base = 0;
  DownloadLimits limits;
  // The store's download directory.
  std::filesystem::path download_dir;
  // The bundled keys' file texts, in the order they are tried: what travels to a worker (and is
  // logged when a package does not verify).
  std::vector<std::string> public_key_texts;
  // The same keys, parsed once: by start-up, or by a worker at its entry.
  PublicKeys public_keys;
  DownloadMode mode = DownloadMode::foreground;
  // The log that a background download's worker sets up for itself, as the bootstrap did.
  std::string log_file;
  std::string log_level;
  // What the package must be, as the release manifest of the listing's base names it.
  std::optional<ManifestPackage> package;
  // A background download that asks the repository first (the foreground gave up waiting for its
  // listing): `version` is empty until the listing names one newer than what is installed.
  bool list_first = false;
};

// One package to fetch and verify, from the access's bases from `start` on.
struct PackageFetch
{
  std::string version;
  RepositoryAccess access;
  std::size_t start = 0;
  std::uint64_t max_package_size = 0;
  // The version the user waits for (its failures are told on the terminal), in the foreground.
  std::optional<std::string> bar_version;
  // The progress bar of fetch_package, when one is shown.
  std::optional<ProgressTitle> bar_title;
  // Where the package is kept (a PackageFile, made anew for each base), and the record from which
  // a transfer cut off there is continued.
  std::filesystem::path package_path;
  std::filesystem::path record_path;
  std::chrono::milliseconds checkpoint_interval{RESUME_CHECKPOINT_INTERVAL};
  // How each request is made again before the next base is tried.
  RetryPolicy retry{};
  // The keys it may verify with; none fails the verification.
  PublicKeys public_keys;
  // The size and SHA-256 the release manifest names for the package: checked as it streams (a
  // body above the size ends the transfer), beside the signature.
  std::optional<ManifestPackage> package;
};

// Fetches the signature and then the package (streamed into `package`), and verifies it, from the
// first base that serves them: each request is made again under `retry` first, then the next base
// is tried while one is left when a request gets no response or answers 5xx or 404. An answer with
// an error status is never taken for either, and no package is asked for without its signature.
// The hints of the failed requests are told, and each base after the first is announced in the
// log ("Downloading <package URL>"). Returns the signature, or why there is none: the last base
// tried failed (unavailable), a request failed in a way no other base would mend (another error
// status, a file that could not take the package: unavailable, or blocked when something else
// stands at its path), or the package does not verify (not_verified: it never moves on to another
// base then).
Expected<std::string, InstallFailure> fetch_verified_package(const PackageFetch& fetch,
                                                             std::optional<ProgressBar>& bar,
                                                             std::optional<PackageFile>& package);

// The package URL of a version below the base URL: the bare package file name in testing mode,
// the repository key otherwise. The signature lies at this URL followed by ".signature".
std::string
package_url(const std::string& version, const std::string& repository_base_url, bool testing_mode);

// Downloads, verifies, extracts and finalises the request's version under the download lock,
// continuing what an earlier transfer of its package left (package_download.h). Returns the
// version when it is installed, or was already (an invalid directory in its place is removed
// first), or why not. The package and its signature come from the access's bases, from
// `start_base` on (the base that gave the run its listing: those before it failed already), as
// fetch_verified_package tells. A package that does not verify is told on the error stream, and so
// is, in the foreground, a package file blocked by something else. Throws only when a removal
// fails.
Expected<std::string, InstallFailure> download_quarzel(const DownloadRequest& request);

} // namespace quarzel
