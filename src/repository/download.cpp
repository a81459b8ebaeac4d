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
#include "store/download_lock.h"
#include "store/package_names.h"
#include "store/version_store.h"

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
          target.public_keys ? *target.public_keys : PublicKey::bundled(),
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

// Removes what a failed download left. Failing to do so is not handled here: it ends the run.
void clean_up(const fs::path& version_dir)
{
  QLOG_DEBUG("cleaning up {}", version_dir.string());
  remove_version_entry(version_dir);
}

// The install proper, done while holding the download lock. Returns the version when it is in
// place, nothing when the download or its check failed (what it left is removed).
std::optional<std::string> install_locked(const std::string& version,
                                          const std::string& url,
                                          const ProxyMap& proxies,
                                          bool progress_bar,
                                          const DownloadLimits& limits,
                                          const Resolved& resolved)
{
  const fs::path version_dir = resolved.download_dir / version;
  // Only a valid directory counts as downloaded: one without the marker is what a killed install
  // left (pruning skips it while another process holds the lock), and must never be run.
  if (keep_valid_version_directory(version, resolved.download_dir)) {
    QLOG_DEBUG("already downloaded: {}", version_dir.string());
    return version;
  }
  std::error_code ec;
  QLOG_DEBUG("Downloading {}", ShownUrl{url});
  // The background download's client runs on the terminal: only the log hears of its retries.
  RetryPolicy retry = limits.retry;
  retry.tell_user = retry.tell_user && progress_bar;
  std::optional<ProgressBar> bar;
  // A package request that fails as its signature's did has nothing new to tell the user.
  bool signature_answered = false;
  try {
    fs::create_directories(version_dir, ec);
    if (ec) {
      throw Error("Cannot create " + version_dir.string() + ": " + ec.message());
    }
    const auto signature = fetch_signature(url + ".signature", proxies, retry);
    signature_answered = signature.has_value();
    // Hashed as it arrives and kept on disk, not in memory: a package may be as large as
    // max_package_size. What a transfer that ended early left is continued; other versions'
    // partial downloads that nothing will continue go.
    delete_unwanted_partial_downloads(resolved.download_dir, version);
    PackageFile package(package_download_path(version, resolved.download_dir),
                        resume_record_path(version, resolved.download_dir),
                        limits.checkpoint_interval);
    std::optional<SignatureVerifier> verifier;
    const PackageListener listener{[&verifier](std::string_view piece) {
                                     if (verifier) {
                                       verifier->update(piece);
                                     }
                                   },
                                   [&] { verifier = verifier_for(signature, resolved.public_keys); }};
    listener.on_restart();
    if (package.open(url, limits.max_package_size, listener.on_piece) == 0) {
      // A kept prefix that could not be read whole may have reached the digest: it starts anew too.
      listener.on_restart();
    }
    fetch_package(url,
                  proxies,
                  limits.max_package_size,
                  progress_bar ? version : std::optional<std::string>(),
                  bar,
                  package,
                  listener,
                  retry);
    verify_package(verifier, url);
    QLOG_INFO("Verified the signature. Downloaded quarzel is valid.");
    extract_zip_file(package.path(), version_dir);
    bar.reset();
    _finalize_extracted_quarzel(version, resolved.download_dir);
    return version;
  } catch (const std::exception& failure) {
    bar.reset();
    QLOG_DEBUG("{}", ShownText{failure.what()});
    if (const auto* request = dynamic_cast<const RequestError*>(&failure);
        request != nullptr && signature_answered) {
      report_failure_hint(request->hint());
    }
    if (dynamic_cast<const VerificationFailure*>(&failure) != nullptr) {
      QLOG_DEBUG("{}", resolved.public_key_data);
      cli_output(TypedDict(), k_not_verified_message, true, Color::red);
    }
    // Not the network's doing, and no later run gets past it: the user learns what to remove.
    if (dynamic_cast<const PackageFileBlocked*>(&failure) != nullptr) {
      QLOG_WARNING("{}", failure.what());
      if (progress_bar) {
        cli_output(TypedDict(), failure.what(), true, Color::red);
      }
    }
  }
  clean_up(version_dir);
  return std::nullopt;
}

} // namespace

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
                                            const DownloadTarget& target)
{
  if (!progress_bar) {
    initialize_logging(BOOTSTRAP_LOGGER_NAME, log_file, log_level);
  }
  // Only a version string names a version directory: never the store's own files or a path.
  if (!VersionPattern::full_match(version)) {
    QLOG_DEBUG("Not downloading \"{}\": it is not a version", ShownText{version});
    return std::nullopt;
  }
  const std::string url = package_url(version, repository_base_url);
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
  return install_locked(version, url, proxies, progress_bar, limits, resolved);
}

} // namespace quarzel
