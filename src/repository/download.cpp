#include "repository/download.h"

#include "authenticity/package_install.h"
#include "authenticity/sha256_digest.h"
#include "authenticity/signature.h"
#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/version_pattern.h"
#include "repository/package_download.h"
#include "repository/repository_bases.h"
#include "store/download_lock.h"
#include "store/package_names.h"
#include "store/version_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace quarzel {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_not_verified_message =
    "quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command is "
    "not legitimate code. Enable the debug log -o log_level=DEBUG.";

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

std::string not_verified_hint(const std::string& url, const BaseAttempt& base)
{
  FailureFacts facts;
  facts.cause = FailureCause::not_verified;
  facts.url = url;
  facts.mirror = base.mirror;
  facts.path = PACKAGE_ROOT().string();
  return failure_hint(facts, 0);
}

// The size and SHA-256 of the bytes as they arrive, for the release manifest's entry.
class ManifestCheck
{
public:
  explicit ManifestCheck(const std::optional<ManifestPackage>& package) : m_package(package) {}

  void restart()
  {
    if (m_package) {
      m_digest.emplace();
      m_size = 0;
    }
  }
  void update(std::string_view piece)
  {
    if (m_digest) {
      m_digest->update(piece);
      m_size += piece.size();
    }
  }
  // The bound the transfer is held to: a body above the manifest's size is not its package.
  std::uint64_t bound(std::uint64_t max_package_size) const
  {
    return m_package ? std::min(max_package_size, m_package->size) : max_package_size;
  }
  // Why the package at `url` is not the one the manifest names; nothing when it is (or no manifest
  // names one).
  std::optional<std::string> failure(const std::string& url, bool too_large)
  {
    if (!m_package) {
      return std::nullopt;
    }
    const std::string failed =
        "The package " + display_url(url) + " is not the one the release manifest names: ";
    if (too_large || m_size != m_package->size) {
      return failed + "its size" +
             (too_large ? " exceeds " : ", " + std::to_string(m_size) + " bytes, is not ") + "the " +
             std::to_string(m_package->size) + " bytes it names";
    }
    if (!m_digest || m_digest->finish() != m_package->sha256) {
      return failed + "its SHA-256 is not the one it names";
    }
    return std::nullopt;
  }

private:
  const std::optional<ManifestPackage>& m_package;
  std::optional<Sha256Digest> m_digest;
  std::uint64_t m_size = 0;
};

// The signature from one base; nothing when the next base is to be tried.
using BaseOutcome = Expected<std::optional<std::string>, InstallFailure>;

// After `what` failed at the base at `index`: the next base is tried when one is left and may do
// better; otherwise the failure ends the download.
BaseOutcome leave_base(const PackageRequestFailure& failure,
                       const std::vector<std::string>& bases,
                       std::size_t index,
                       const std::string& what)
{
  if (failure.package_file_blocked) {
    return unexpected(InstallFailure{InstallFailure::Kind::blocked, failure.description});
  }
  if (index + 1 >= bases.size() || !failure.another_base_may_serve) {
    return unexpected(InstallFailure{InstallFailure::Kind::unavailable, failure.description});
  }
  QLOG_DEBUG("{}", ShownText{failure.description});
  log_moving_on(bases, index, what);
  return std::optional<std::string>();
}

InstallFailure file_failure(const PackageFileFailure& failure)
{
  return {failure.blocked ? InstallFailure::Kind::blocked : InstallFailure::Kind::unavailable,
          failure.message};
}

// Fetches the signature and then the package from the base at `index`, continuing what an earlier
// transfer of the same URL left in the file, and verifies the package. Returns the signature, or
// nothing when the next base is to be tried. No package is asked for without its signature.
BaseOutcome fetch_from_base(const PackageFetch& fetch,
                            std::size_t index,
                            std::optional<ProgressBar>& bar,
                            std::optional<PackageFile>& package)
{
  const auto& bases = fetch.access.base_urls;
  const BaseAttempt base{mirror_shown(bases, index)};
  const std::string url = package_url(fetch.version, bases[index], fetch.access.testing_mode);
  auto signature = fetch_signature(url + ".signature", fetch.access, base, fetch.retry);
  if (!signature) {
    return leave_base(signature.error(), bases, index, "The signature");
  }
  // The file of another base's transfer is kept only when it was cut off; its record names that
  // base's URL, so this one starts from the first byte.
  package.reset();
  package.emplace(fetch.package_path, fetch.record_path, fetch.checkpoint_interval);
  std::optional<SignatureVerifier> verifier;
  ManifestCheck manifest(fetch.package);
  const std::uint64_t bound = manifest.bound(fetch.max_package_size);
  const PackageListener listener{[&](std::string_view piece) {
                                   if (verifier) {
                                     verifier->update(piece);
                                   }
                                   manifest.update(piece);
                                 },
                                 [&] {
                                   verifier = verifier_for(*signature, fetch.public_keys);
                                   manifest.restart();
                                 }};
  listener.on_restart();
  const auto kept = package->open(url, bound, listener.on_piece);
  if (!kept) {
    return unexpected(file_failure(kept.error()));
  }
  if (*kept == 0) {
    // A kept prefix that could not be read whole may have reached the digest: it starts anew too.
    listener.on_restart();
  }
  // The manifest's checks come first: a package it does not name may still carry a good signature
  // (an older release under a newer name).
  std::optional<std::string> mismatch;
  const auto fetch_whole = [&]() -> BaseOutcome {
    mismatch.reset();
    const auto fetched =
        fetch_package(url, fetch.access, bound, fetch.bar_title, bar, *package, listener, base, fetch.retry);
    if (!fetched && fetched.error().too_large && fetch.package && bound == fetch.package->size) {
      bar.reset();
      mismatch = manifest.failure(url, true);
      return std::optional<std::string>(*signature);
    }
    if (!fetched) {
      bar.reset();
      report_failure_hint(fetched.error().hint);
      return leave_base(fetched.error(), bases, index, "The package");
    }
    mismatch = manifest.failure(url, false);
    return std::optional<std::string>(*signature);
  };
  const auto check = [&]() { return mismatch ? mismatch : verification_failure(verifier, url); };
  if (auto whole = fetch_whole(); !whole || !*whole) {
    return whole;
  }
  auto failure = check();
  if (failure && package->continued()) {
    // Bytes from before and after a change on the server (a package rebuilt under the same
    // validator, a server that overlooks If-Range) make no package: only the whole from its first
    // byte tells whether the server's is one.
    QLOG_INFO("{}; it was continued from an earlier transfer: downloading it again from its first byte",
              ShownText{*failure});
    bar.reset();
    if (auto restarted = package->restart(); !restarted) {
      return unexpected(file_failure(restarted.error()));
    }
    listener.on_restart();
    if (auto whole = fetch_whole(); !whole || !*whole) {
      return whole;
    }
    failure = check();
  }
  if (mismatch && index + 1 < bases.size()) {
    // Not the publisher's package: another base may serve the one the manifest names. This one
    // goes with its record, so that no later run continues it.
    QLOG_WARNING("{}", ShownText{*mismatch});
    package.reset();
    log_moving_on(bases, index, "The package");
    return std::optional<std::string>();
  }
  if (mismatch && fetch.bar_version) {
    // The check that failed, on the line before the message of every package refused.
    cli_output(*mismatch, true, Color::red);
  }
  if (failure) {
    if (!mismatch) {
      report_failure_hint(not_verified_hint(url, base));
    }
    return unexpected(InstallFailure{InstallFailure::Kind::not_verified, *failure});
  }
  return std::optional<std::string>(std::move(*signature));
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
  RepositorySource(PackageFetch fetch, const DownloadRequest& request)
      : m_fetch(std::move(fetch)), m_request(request), m_version_dir(request.download_dir / m_fetch.version)
  {
  }

  Expected<fs::path, InstallFailure> fill(const fs::path& version_dir) override
  {
    const std::string& version = m_fetch.version;
    const fs::path& download_dir = m_request.download_dir;
    QLOG_DEBUG("Downloading {}",
               ShownUrl{package_url(
                   version, m_fetch.access.base_urls.at(m_fetch.start), m_fetch.access.testing_mode)});
    std::error_code ec;
    fs::create_directories(version_dir, ec);
    if (ec) {
      FailureFacts facts;
      facts.cause =
          ec == std::errc::no_space_on_device ? FailureCause::disk_full : FailureCause::file_not_written;
      facts.path = download_dir.string();
      facts.reason = ec.message();
      report_failure_hint(failure_hint(facts, 0));
      return unexpected(InstallFailure{InstallFailure::Kind::unavailable,
                                       "Cannot create " + version_dir.string() + ": " + ec.message()});
    }
    // Hashed as it arrives and kept on disk, not in memory: a package may be as large as
    // max_package_size. What a transfer that ended early left is continued; other versions'
    // partial downloads that nothing will continue go.
    delete_unwanted_partial_downloads(download_dir, version);
    m_fetch.package_path = package_download_path(version, download_dir);
    m_fetch.record_path = resume_record_path(version, download_dir);
    m_fetch.checkpoint_interval = m_request.limits.checkpoint_interval;
    m_fetch.max_package_size = m_request.limits.max_package_size;
    m_fetch.public_keys = m_request.public_keys;
    Expected<std::string, InstallFailure> fetched = fetch_verified_package_or_cancel(version_dir);
    if (!fetched) {
      return unexpected(fetched.error());
    }
    QLOG_INFO("Verified the signature. Downloaded quarzel is valid.");
    return m_package->path();
  }

  void release() override
  {
    // The package file goes, unless a transfer that was cut off left it to be continued.
    m_package.reset();
    m_bar.reset();
  }

  void abandon(const InstallFailure& failure) override
  {
    QLOG_DEBUG("{}", ShownText{failure.message});
    if (failure.kind == InstallFailure::Kind::not_verified) {
      std::string key_texts;
      for (const std::string& text : m_request.public_key_texts) {
        key_texts += text;
      }
      QLOG_DEBUG("{}", key_texts);
      cli_output(k_not_verified_message, true, Color::red);
    }
    // Nothing else tells why the package could not be unpacked or marked there.
    if (failure.kind == InstallFailure::Kind::extract || failure.kind == InstallFailure::Kind::finalise) {
      FailureFacts facts;
      facts.cause = failure.out_of_space ? FailureCause::disk_full : FailureCause::not_unpacked;
      facts.path = failure.out_of_space ? m_request.download_dir.string() : m_version_dir.string();
      facts.reason = failure.message;
      report_failure_hint(failure_hint(facts, 0));
    }
    // Not the network's doing, and no later run gets past it: the user learns what to remove.
    if (failure.kind == InstallFailure::Kind::blocked) {
      QLOG_WARNING("{}", failure.message);
      if (m_fetch.bar_version) {
        cli_output(failure.message, true, Color::red);
      }
    }
    clean_up(m_version_dir);
  }

private:
  // A cancelled download leaves its package file for the next run, and no version directory.
  Expected<std::string, InstallFailure> fetch_verified_package_or_cancel(const fs::path& version_dir)
  {
    try {
      return fetch_verified_package(m_fetch, m_bar, m_package);
    } catch (const Cancelled&) {
      m_bar.reset();
      m_package.reset();
      clean_up(version_dir);
      throw;
    }
  }

  PackageFetch m_fetch;
  const DownloadRequest& m_request;
  fs::path m_version_dir;
  std::optional<ProgressBar> m_bar;
  std::optional<PackageFile> m_package;
};

// The holder's download, as the bar of a download whose length is not known: the holder alone
// knows the length. It counts from what the file held when first seen, so the rate is the holder's.
class HolderProgressBar : public HolderProgressDisplay
{
public:
  void advanced(const LockHolder& holder, std::uint64_t bytes) override
  {
    if (!m_bar) {
      m_bar.emplace(
          ProgressTitle{fmt::format("Installing version: {} (process {})", holder.version, holder.pid),
                        holder.version},
          std::nullopt,
          bytes);
      m_bytes = bytes;
    }
    if (bytes > m_bytes) {
      m_bar->advance(bytes - m_bytes);
      m_bytes = bytes;
    }
  }
  void ended() override { m_bar.reset(); }

private:
  std::optional<ProgressBar> m_bar;
  std::uint64_t m_bytes = 0;
};

} // namespace

Expected<std::string, InstallFailure> fetch_verified_package(const PackageFetch& fetch,
                                                             std::optional<ProgressBar>& bar,
                                                             std::optional<PackageFile>& package)
{
  const auto& bases = fetch.access.base_urls;
  if (bases.empty()) {
    return unexpected(InstallFailure{InstallFailure::Kind::unavailable,
                                     "No repository base URL to download " + fetch.version + " from"});
  }
  const std::size_t first = std::min(fetch.start, bases.size() - 1);
  for (std::size_t index = first;; ++index) {
    // The first base's is the caller's to announce, before it does what a download does first.
    if (index != first) {
      QLOG_DEBUG("Downloading {}",
                 ShownUrl{package_url(fetch.version, bases[index], fetch.access.testing_mode)});
    }
    auto signature = fetch_from_base(fetch, index, bar, package);
    if (!signature) {
      return unexpected(signature.error());
    }
    if (*signature) {
      return std::move(**signature);
    }
  }
}

std::string package_url(const std::string& version, const std::string& repository_base_url, bool testing_mode)
{
  return repository_base_url + "/" + (testing_mode ? package_file_name(version) : repository_key(version));
}

Expected<std::string, InstallFailure> download_quarzel(const DownloadRequest& request)
{
  const std::string& version = request.version;
  // Only a version string names a version directory: never the store's own files or a path.
  if (!VersionPattern::full_match(version)) {
    QLOG_DEBUG("Not downloading \"{}\": it is not a version", ShownText{version});
    return unexpected(
        InstallFailure{InstallFailure::Kind::not_a_version, "\"" + version + "\" is not a version"});
  }
  const bool foreground = request.mode == DownloadMode::foreground;
  const auto& access = request.access;
  PackageFetch fetch;
  fetch.version = version;
  fetch.access = access;
  fetch.start = access.base_urls.empty() ? 0 : std::min(request.start_base, access.base_urls.size() - 1);
  if (foreground) {
    fetch.bar_version = version;
    fetch.bar_title = ProgressTitle{"Installing version: " + version, version};
  }
  fetch.retry = request.limits.retry;
  fetch.package = request.package;
  // The background download's client runs on the terminal: only the log hears of its retries.
  fetch.retry.tell_user = fetch.retry.tell_user && foreground;
  RepositorySource source(std::move(fetch), request);
  // The give-up line of the wait for the lock is logged at debug, and told to a user in the
  // foreground, who also sees how the holder's download gets on.
  HolderProgressBar holder_bar;
  return install_package({version,
                          request.download_dir,
                          {request.limits.lock_wait,
                           request.limits.lock_notice_after,
                           foreground,
                           foreground ? &holder_bar : nullptr,
                           access.cancel},
                          "already downloaded"},
                         source);
}

} // namespace quarzel
