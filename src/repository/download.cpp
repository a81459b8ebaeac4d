#include "repository/download.h"

#include "authenticity/package_install.h"
#include "authenticity/signature.h"
#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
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

// Never skipped: an empty signature or no key is a failed verification, checked once the package
// has arrived all the same.
std::optional<SignatureVerifier> verifier_for(const std::string& signature, const PublicKeys& keys)
{
  if (signature.empty() || keys.empty()) {
    return std::nullopt;
  }
  return SignatureVerifier(signature, keys);
}

// Why the signature does not verify the package at `url`; nothing when it does.
std::optional<std::string> verification_failure(std::optional<SignatureVerifier>& verifier,
                                                const std::string& url)
{
  const std::string failure = "The signature does not verify the package " + display_url(url);
  if (!verifier) {
    return failure;
  }
  if (const Expected<void> verdict = verifier->finish(); !verdict) {
    return failure + ": " + verdict.error();
  }
  return std::nullopt;
}

// After `what` failed at the base at `index`: the next base is tried when one is left and may do
// better; otherwise the failure ends the download.
void leave_base(const PackageRequestFailure& failure,
                const std::vector<std::string>& bases,
                std::size_t index,
                const std::string& what)
{
  if (index + 1 >= bases.size() || !failure.another_base_may_serve) {
    throw Error(failure.description);
  }
  QLOG_DEBUG("{}", ShownText{failure.description});
  log_moving_on(bases, index, what);
}

// Fetches the signature and then the package from the base at `index`, continuing what an earlier
// transfer of the same URL left in the file, and verifies the package. Returns the signature, or
// nothing when the next base is to be tried. No package is asked for without its signature.
std::optional<std::string> fetch_from_base(const PackageFetch& fetch,
                                           std::size_t index,
                                           std::optional<ProgressBar>& bar,
                                           std::optional<PackageFile>& package)
{
  const auto& bases = fetch.access.base_urls;
  const BaseAttempt base{mirror_shown(bases, index)};
  const std::string url = package_url(fetch.version, bases[index], fetch.access.testing_mode);
  auto signature = fetch_signature(url + ".signature", fetch.access, base, fetch.retry);
  if (!signature) {
    leave_base(signature.error(), bases, index, "The signature");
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
                                 [&] { verifier = verifier_for(*signature, fetch.public_keys); }};
  listener.on_restart();
  if (package->open(url, fetch.max_size, listener.on_piece) == 0) {
    // A kept prefix that could not be read whole may have reached the digest: it starts anew too.
    listener.on_restart();
  }
  const auto fetch_whole = [&] {
    const auto fetched = fetch_package(
        url, fetch.access, fetch.max_size, fetch.bar_version, bar, *package, listener, base, fetch.retry);
    if (!fetched) {
      bar.reset();
      report_failure_hint(fetched.error().hint);
      leave_base(fetched.error(), bases, index, "The package");
    }
    return fetched.has_value();
  };
  if (!fetch_whole()) {
    return std::nullopt;
  }
  auto failure = verification_failure(verifier, url);
  if (failure && package->continued()) {
    // Bytes from before and after a change on the server (a package rebuilt under the same
    // validator, a server that overlooks If-Range) make no package: only the whole from its first
    // byte tells whether the server's is one.
    QLOG_INFO("{}; it was continued from an earlier transfer: downloading it again from its first byte",
              ShownText{*failure});
    bar.reset();
    package->restart();
    listener.on_restart();
    if (!fetch_whole()) {
      return std::nullopt;
    }
    failure = verification_failure(verifier, url);
  }
  if (failure) {
    throw VerificationFailure(*failure);
  }
  return std::move(*signature);
}

// Removes what a failed download left. Failing to do so is not handled here: it ends the run.
void clean_up(const fs::path& version_dir)
{
  QLOG_DEBUG("cleaning up {}", version_dir.string());
  remove_version_entry(version_dir);
}

// A package from the repository or its mirrors, streamed into the download's package file and
// verified as it arrives; on failure, what the download left goes.
class RepositorySource : public PackageSource
{
public:
  RepositorySource(PackageFetch fetch, const DownloadLimits& limits, const DownloadTarget& target)
      : m_fetch(std::move(fetch)), m_limits(limits), m_target(target),
        m_version_dir(target.download_dir / m_fetch.version)
  {
  }

  fs::path fill(const fs::path& version_dir) override
  {
    const std::string& version = m_fetch.version;
    QLOG_DEBUG("Downloading {}",
               ShownUrl{package_url(
                   version, m_fetch.access.base_urls.at(m_fetch.start), m_fetch.access.testing_mode)});
    std::error_code ec;
    fs::create_directories(version_dir, ec);
    if (ec) {
      throw Error("Cannot create " + version_dir.string() + ": " + ec.message());
    }
    // Hashed as it arrives and kept on disk, not in memory: a package may be as large as
    // max_package_size. What a transfer that ended early left is continued; other versions'
    // partial downloads that nothing will continue go.
    delete_unwanted_partial_downloads(m_target.download_dir, version);
    m_fetch.package_path = package_download_path(version, m_target.download_dir);
    m_fetch.record_path = resume_record_path(version, m_target.download_dir);
    m_fetch.checkpoint_interval = m_limits.checkpoint_interval;
    m_fetch.max_size = m_limits.max_package_size;
    m_fetch.public_keys = m_target.public_keys;
    fetch_verified_package(m_fetch, m_bar, m_package);
    QLOG_INFO("Verified the signature. Downloaded quarzel is valid.");
    return m_package->path();
  }

  void release() override
  {
    // The package file goes, unless a transfer that was cut off left it to be continued.
    m_package.reset();
    m_bar.reset();
  }

  void failed(const std::exception& failure, InstallStage) override
  {
    QLOG_DEBUG("{}", ShownText{failure.what()});
    if (dynamic_cast<const VerificationFailure*>(&failure) != nullptr) {
      QLOG_DEBUG("{}", m_target.public_key_data);
      cli_output(k_not_verified_message, true, Color::red);
    }
    // Not the network's doing, and no later run gets past it: the user learns what to remove.
    if (dynamic_cast<const PackageFileBlocked*>(&failure) != nullptr) {
      QLOG_WARNING("{}", failure.what());
      if (m_fetch.bar_version) {
        cli_output(failure.what(), true, Color::red);
      }
    }
    clean_up(m_version_dir);
  }

private:
  PackageFetch m_fetch;
  const DownloadLimits& m_limits;
  const DownloadTarget& m_target;
  fs::path m_version_dir;
  std::optional<ProgressBar> m_bar;
  std::optional<PackageFile> m_package;
};

} // namespace

std::string fetch_verified_package(const PackageFetch& fetch,
                                   std::optional<ProgressBar>& bar,
                                   std::optional<PackageFile>& package)
{
  const auto& bases = fetch.access.base_urls;
  if (bases.empty()) {
    throw Error("No repository base URL to download " + fetch.version + " from");
  }
  const std::size_t first = std::min(fetch.start, bases.size() - 1);
  for (std::size_t index = first;; ++index) {
    // The first base's is the caller's to announce, before it does what a download does first.
    if (index != first) {
      QLOG_DEBUG("Downloading {}",
                 ShownUrl{package_url(fetch.version, bases[index], fetch.access.testing_mode)});
    }
    if (auto signature = fetch_from_base(fetch, index, bar, package)) {
      return std::move(*signature);
    }
  }
}

std::string package_url(const std::string& version, const std::string& repository_base_url, bool testing_mode)
{
  return repository_base_url + "/" + (testing_mode ? package_file_name(version) : repository_key(version));
}

std::optional<std::string> download_quarzel(const std::string& version,
                                            const RepositoryAccess& access,
                                            std::size_t start_base,
                                            const std::string& log_file,
                                            const std::string& log_level,
                                            bool progress_bar,
                                            const DownloadLimits& limits,
                                            const DownloadTarget& target)
{
  if (!progress_bar) {
    // The background download: the bootstrap that started it has set up the same log already.
    initialize_logging(
        BOOTSTRAP_LOGGER_NAME, log_file, log_level, target.download_dir, SkippedLogNotice::hidden);
  }
  // Only a version string names a version directory: never the store's own files or a path.
  if (!VersionPattern::full_match(version)) {
    QLOG_DEBUG("Not downloading \"{}\": it is not a version", ShownText{version});
    return std::nullopt;
  }
  PackageFetch fetch;
  fetch.version = version;
  fetch.access = access;
  fetch.start = access.base_urls.empty() ? 0 : std::min(start_base, access.base_urls.size() - 1);
  if (progress_bar) {
    fetch.bar_version = version;
  }
  fetch.retry = limits.retry;
  // The background download's client runs on the terminal: only the log hears of its retries.
  fetch.retry.tell_user = fetch.retry.tell_user && progress_bar;
  RepositorySource source(std::move(fetch), limits, target);
  // The give-up line of the wait for the lock is logged at debug, and told to a user in the foreground.
  return install_package({version,
                          target.download_dir,
                          {limits.lock_wait, limits.lock_notice_after, progress_bar},
                          "already downloaded"},
                         source);
}

} // namespace quarzel
