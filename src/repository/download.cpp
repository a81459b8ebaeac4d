#include "repository/download.h"

#include "authenticity/signature.h"
#include "authenticity/zip_extract.h"
#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/settings.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "repository/package_download.h"
#include "repository/repository_bases.h"
#include "store/download_lock.h"
#include "store/package_names.h"
#include "store/version_store.h"

#include <algorithm>
#include <system_error>

namespace quarzel {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_not_verified_message =
    "quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command is "
    "not legitimate code. Enable the debug log -o log_level=DEBUG.";

// A failed verification: the one failure that also shows the key and tells the user.
class VerificationFailure : public Error
{
public:
  using Error::Error;
};

struct Resolved
{
  fs::path download_dir;
  PublicKeys public_keys;
  std::string public_key_data;
};

Resolved resolve(const DownloadTarget& target)
{
  return {target.download_dir.value_or(settings().QUARZEL_DOWNLOAD_DIR),
          download_public_keys(target),
          target.public_key_data.value_or(settings().public_key_data + settings().next_public_key_data)};
}

// Never skipped: no signature, an empty one or no key is a failed verification, checked once the
// package has arrived all the same.
std::optional<SignatureVerifier> verifier_for(const std::optional<std::string>& signature,
                                              const PublicKeys& keys)
{
  if (!signature || signature->empty() || keys.empty()) {
    return std::nullopt;
  }
  return SignatureVerifier(*signature, keys);
}

void verify_package(std::optional<SignatureVerifier>& verifier, const std::string& url)
{
  if (!verifier) {
    throw VerificationFailure("The signature does not verify the package " + display_url(url));
  }
  if (const CheckResult verdict = verifier->finish(); !verdict) {
    throw VerificationFailure("The signature does not verify the package " + display_url(url) + ": " +
                              verdict.reason());
  }
}

// Fetches the signature and then the package from the base at `index`, continuing what an earlier
// transfer of the same URL left in the file, and verifies the package. Returns the signature, or
// nothing when the next base is to be tried.
std::optional<std::string> fetch_from_base(const PackageFetch& fetch,
                                           std::size_t index,
                                           std::optional<ProgressBar>& bar,
                                           std::optional<PackageFile>& package)
{
  const bool more_bases = index + 1 < fetch.bases.size();
  const BaseAttempt base{mirror_shown(fetch.bases, index), more_bases};
  const std::string url = package_url(fetch.version, fetch.bases[index]);
  const SignatureAnswer signature = fetch_signature(url + ".signature", fetch.proxies, base, fetch.retry);
  if (more_bases && (!signature.body || leaves_base(signature.status, true))) {
    log_moving_on(fetch.bases, index, "The signature");
    return std::nullopt;
  }
  // The file of another base's transfer is kept only when it was cut off; its record names that
  // base's URL, so this one starts from the first byte.
  package.reset();
  package.emplace(fetch.package_path, fetch.record_path, fetch.checkpoint_interval);
  std::optional<SignatureVerifier> verifier;
  const PackageListener listener{[&verifier](std::string_view piece) {
                                   if (verifier) {
                                     verifier->update(piece);
                                   }
                                 },
                                 [&] { verifier = verifier_for(signature.body, fetch.public_keys); }};
  listener.on_restart();
  if (package->open(url, fetch.max_size, listener.on_piece) == 0) {
    // A kept prefix that could not be read whole may have reached the digest: it starts anew too.
    listener.on_restart();
  }
  try {
    fetch_package(
        url, fetch.proxies, fetch.max_size, fetch.bar_version, bar, *package, listener, base, fetch.retry);
  } catch (const RequestError& failure) {
    bar.reset();
    // A package request that fails as its signature's did has nothing new to tell the user.
    if (signature.body) {
      report_failure_hint(failure.hint());
    }
    if (!more_bases || dynamic_cast<const PackageUnavailable*>(&failure) == nullptr) {
      throw;
    }
    QLOG_DEBUG("{}", ShownText{failure.what()});
    log_moving_on(fetch.bases, index, "The package");
    return std::nullopt;
  }
  verify_package(verifier, url);
  return signature.body;
}

// Removes what a failed download left. Failing to do so is not handled here: it ends the run.
void clean_up(const fs::path& version_dir)
{
  QLOG_DEBUG("cleaning up {}", version_dir.string());
  remove_version_entry(version_dir);
}

// The install proper, done while holding the download lock. Returns the version when it is in
// place, nothing when the download or its check failed (what it left is removed).
std::optional<std::string>
install_locked(PackageFetch fetch, const DownloadLimits& limits, const Resolved& resolved)
{
  const std::string& version = fetch.version;
  const fs::path version_dir = resolved.download_dir / version;
  // Only a valid directory counts as downloaded: one without the marker is what a killed install
  // left (pruning skips it while another process holds the lock), and must never be run.
  if (keep_valid_version_directory(version, resolved.download_dir)) {
    QLOG_DEBUG("already downloaded: {}", version_dir.string());
    return version;
  }
  std::error_code ec;
  QLOG_DEBUG("Downloading {}", ShownUrl{package_url(version, fetch.bases.at(fetch.start))});
  std::optional<ProgressBar> bar;
  try {
    fs::create_directories(version_dir, ec);
    if (ec) {
      throw Error("Cannot create " + version_dir.string() + ": " + ec.message());
    }
    // Hashed as it arrives and kept on disk, not in memory: a package may be as large as
    // max_package_size. What a transfer that ended early left is continued; other versions'
    // partial downloads that nothing will continue go.
    delete_unwanted_partial_downloads(resolved.download_dir, version);
    fetch.package_path = package_download_path(version, resolved.download_dir);
    fetch.record_path = resume_record_path(version, resolved.download_dir);
    fetch.checkpoint_interval = limits.checkpoint_interval;
    fetch.max_size = limits.max_package_size;
    fetch.public_keys = resolved.public_keys;
    std::optional<PackageFile> package;
    fetch_verified_package(fetch, bar, package);
    QLOG_INFO("Verified the signature. Downloaded quarzel is valid.");
    extract_zip_file(package->path(), version_dir);
    bar.reset();
    _finalize_extracted_quarzel(version, resolved.download_dir);
    return version;
  } catch (const std::exception& failure) {
    bar.reset();
    QLOG_DEBUG("{}", ShownText{failure.what()});
    if (dynamic_cast<const VerificationFailure*>(&failure) != nullptr) {
      QLOG_DEBUG("{}", resolved.public_key_data);
      cli_output(k_not_verified_message, true, Color::red);
    }
    // Not the network's doing, and no later run gets past it: the user learns what to remove.
    if (dynamic_cast<const PackageFileBlocked*>(&failure) != nullptr) {
      QLOG_WARNING("{}", failure.what());
      if (fetch.bar_version) {
        cli_output(failure.what(), true, Color::red);
      }
    }
  }
  clean_up(version_dir);
  return std::nullopt;
}

} // namespace

PublicKeys download_public_keys(const DownloadTarget& target)
{
  return target.public_keys ? *target.public_keys : PublicKey::bundled();
}

std::string fetch_verified_package(const PackageFetch& fetch,
                                   std::optional<ProgressBar>& bar,
                                   std::optional<PackageFile>& package)
{
  if (fetch.bases.empty()) {
    throw Error("No repository base URL to download " + fetch.version + " from");
  }
  const std::size_t first = std::min(fetch.start, fetch.bases.size() - 1);
  for (std::size_t index = first;; ++index) {
    // The first base's is the caller's to announce, before it does what a download does first.
    if (index != first) {
      QLOG_DEBUG("Downloading {}", ShownUrl{package_url(fetch.version, fetch.bases[index])});
    }
    if (auto signature = fetch_from_base(fetch, index, bar, package)) {
      return std::move(*signature);
    }
  }
}

std::string package_url(const std::string& version, const std::string& repository_base_url)
{
  return repository_base_url + "/" +
         (settings().testing_mode ? package_file_name(version) : repository_key(version));
}

std::optional<std::string> download_quarzel(const std::string& version,
                                            const std::string& repository_base_url,
                                            const std::string& log_file,
                                            const std::string& log_level,
                                            const ProxyMap& proxies,
                                            bool progress_bar,
                                            const DownloadLimits& limits,
                                            const DownloadTarget& target,
                                            const Mirrors& mirrors)
{
  if (!progress_bar) {
    initialize_logging(BOOTSTRAP_LOGGER_NAME, log_file, log_level);
  }
  // Only a version string names a version directory: never the store's own files or a path.
  if (!VersionPattern::full_match(version)) {
    QLOG_DEBUG("Not downloading \"{}\": it is not a version", ShownText{version});
    return std::nullopt;
  }
  PackageFetch fetch;
  fetch.version = version;
  fetch.bases.push_back(repository_base_url);
  fetch.bases.insert(fetch.bases.end(), mirrors.urls.begin(), mirrors.urls.end());
  fetch.start = std::min(mirrors.start, mirrors.urls.size());
  fetch.proxies = proxies;
  if (progress_bar) {
    fetch.bar_version = version;
  }
  fetch.retry = limits.retry;
  // The background download's client runs on the terminal: only the log hears of its retries.
  fetch.retry.tell_user = fetch.retry.tell_user && progress_bar;
  const Resolved resolved = resolve(target);

  // Released on every way out, a failing clean-up included; the OS frees it if this process dies.
  DownloadLock lock(resolved.download_dir);
  try {
    // The give-up line is logged at debug, and told to a user in the foreground.
    if (!lock.acquire_for_install(version, {limits.lock_wait, limits.lock_notice_after, progress_bar})) {
      return std::nullopt;
    }
  } catch (const std::exception& failure) {
    QLOG_DEBUG("{}", failure.what());
    return std::nullopt;
  }
  return install_locked(std::move(fetch), limits, resolved);
}

} // namespace quarzel
