#include "launcher/upgrade_strategies.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "launcher/background_download.h"
#include "repository/download.h"
#include "repository/listing.h"
#include "repository/resume_record.h"
#include "store/download_lock.h"
#include "store/release_serials.h"
#include "store/version_order.h"
#include "store/version_store.h"

namespace quarzel {

namespace {

// Offline (no network, a VPN down) a user with a client installed keeps working: the newest
// installed version runs, and the check counts as made, so that the runs of the next hour start at
// once instead of each waiting for the repository again. Nothing when nothing is installed.
std::optional<Launch> run_installed_while_offline(const Context& context)
{
  const auto installed = context.store.find();
  if (!installed) {
    return std::nullopt;
  }
  RunClient run(*installed);
  run.offline_note =
      "The repository could not be reached: url=" + display_url(context.repository.base_url()) +
      ". Running the installed version " + *installed + ".";
  run.records_check = true;
  run.not_runnable = "Failed to run quarzel: " + *installed;
  return run;
}

// A repository that has not given its listing within FOREGROUND_LISTING_LIMIT may still be on its
// way (a slow proxy, a network that drops packets): the installed client runs at once, and the
// background download asks the repository with the full limits and retries and fetches what it
// lists. The check counts as made, as offline.
Launch run_installed_while_repository_answers(const Context& context, const std::string& installed)
{
  RunClient run(installed);
  run.slow_repository_note =
      "The repository did not answer within " + std::to_string(FOREGROUND_LISTING_LIMIT.count()) +
      " s: url=" + display_url(context.repository.base_url()) + ". Running the installed version " +
      installed + "; the check goes on in the background.";
  run.records_check = true;
  run.not_runnable = "Failed to run quarzel: " + installed;
  run.download = listing_download_request(context.settings, context.options, context.repository);
  return run;
}

// Over http(s), a listing whose release manifest has expired chooses and installs nothing (anyone
// could be serving an old state for ever): the installed client runs with the note, unless the
// user asked to upgrade or pinned a version; else the run fails with it. Nothing when the listing
// stands.
std::optional<Launch> stop_at_expired_manifest(const Context& context, const RemoteNewest& remote)
{
  if (remote.expired_manifest.empty()) {
    return std::nullopt;
  }
  const auto installed = context.store.find();
  if (!installed || context.upgrade || context.pinned) {
    return FailLaunch{remote.expired_manifest};
  }
  RunClient run(*installed);
  run.expired_manifest_note = remote.expired_manifest;
  run.not_runnable = "Failed to run quarzel: " + *installed;
  return run;
}

// Whether a package of this series and platform must match a release manifest: one is required,
// or one was accepted before (a file that cannot be read counts as one, as the listing would refuse).
bool manifest_in_play(const ReleaseTrust& trust, const std::filesystem::path& dir)
{
  if (trust.required) {
    return true;
  }
  const auto accepted = read_accepted_releases(dir);
  return !accepted || accepted->contains(this_release_series());
}

} // namespace

std::string newest_to_run(const VersionStore& store, const std::string& offered)
{
  const auto installed = store.find();
  if (!installed) {
    return offered;
  }
  const int order = compare_version_dirs(offered, *installed);
  if (order > 0) {
    return offered;
  }
  if (order < 0) {
    QLOG_DEBUG("The newest version offered, {}, is older than the installed {}, which runs instead",
               offered,
               *installed);
  } else if (offered != *installed) {
    QLOG_DEBUG("The newest version offered, {}, is the installed {}", offered, *installed);
  }
  return *installed;
}

Launch run_pinned_from_repository(const Context& context, const std::string& pinned)
{
  const VersionStore& store = context.store;

  if (const auto local = store.find(pinned)) {
    if (auto launch = launch_if_runnable(store, local)) {
      return *launch;
    }
    if (copy_system_quarzel(context, *local)) {
      if (auto launch = launch_if_runnable(store, local)) {
        return *launch;
      }
    }
    return FailLaunch{"Failed to run quarzel: " + *local};
  }

  const RemoteNewest listed = check_remote_version(context.repository, pinned);
  if (auto stopped = stop_at_expired_manifest(context, listed)) {
    return *stopped;
  }
  const auto& remote = listed.version;
  QLOG_DEBUG("specified version: {}", value_or_none(remote));
  if (remote) {
    QLOG_DEBUG("Specified version is found in remote, downloading: {}", *remote);
    RunClient run(*remote);
    run.download = download_request(context.settings,
                                    context.options,
                                    *remote,
                                    context.repository,
                                    listed.base,
                                    DownloadMode::foreground,
                                    listed.package);
    run.download_failed = "Failed to download and run the specified quarzel: " + *remote;
    run.not_runnable = run.download_failed;
    return run;
  }

  if (copy_system_quarzel(context, pinned)) {
    if (auto launch = launch_if_runnable(store, pinned)) {
      return *launch;
    }
  }
  return FailLaunch{"The specified version of quarzel doesn't exists: " + pinned +
                    ". Run with --versions to find out what versions are available."};
}

Launch run_newest_from_repository(const Context& context)
{
  const bool upgrade = context.upgrade;
  // With a valid version installed and no upgrade asked for, the repository gets one try and
  // FOREGROUND_LISTING_LIMIT in all: the installed client serves the user sooner than any retry
  // would, and the background download asks again in full.
  RetryPolicy listing_retry;
  const auto installed = upgrade ? std::nullopt : context.store.find();
  if (installed) {
    listing_retry.tries = 1;
    listing_retry.give_up_at = std::chrono::steady_clock::now() + FOREGROUND_LISTING_LIMIT;
  }
  const RemoteNewest remote = check_remote_newest(context.repository, listing_retry);
  if (installed && !remote.listed && remote.expired_manifest.empty() &&
      std::chrono::steady_clock::now() >= *listing_retry.give_up_at) {
    return run_installed_while_repository_answers(context, *installed);
  }
  if (auto stopped = stop_at_expired_manifest(context, remote)) {
    return *stopped;
  }
  auto newest = remote.version;
  if (!newest) {
    newest = copy_system_quarzel(context);
  }
  // A repository that answered with an empty listing offers nothing, and that failure stands; one
  // that gave no listing leaves the installed client to run, unless the user asked to upgrade.
  if (!newest && !remote.listed && !upgrade) {
    if (auto launch = run_installed_while_offline(context)) {
      return *launch;
    }
  }
  if (!newest) {
    return FailLaunch{"No quarzel is available for download: url=" +
                      display_url(context.repository.base_url()) + ", version=" + BOOTSTRAP_VERSION()};
  }
  QLOG_DEBUG("Latest version: {} in remote", *newest);
  newest = newest_to_run(context.store, *newest);
  // Whatever runs or downloads, the check counts as made before it does.
  if (context.store.find(*newest)) {
    RunClient run(*newest);
    run.records_check = true;
    run.not_runnable = "Failed to run quarzel: " + *newest;
    return run;
  }
  // A version that a system package gave was not listed anywhere: its download starts at the top.
  const std::size_t listed_base = remote.version ? remote.base : 0;
  RunClient run = run_installed_while_downloading(
      context, *newest, listed_base, remote.version ? remote.package : std::nullopt);
  run.records_check = true;
  return run;
}

std::optional<DownloadRequest> continuation_request(const Context& context, const std::string& version)
{
  const auto& dir = context.store.directory();
  if (const auto lock = look_at_download_lock(dir); lock && lock->held) {
    QLOG_DEBUG("Not continuing the partial download of {}: the download lock is held", version);
    return std::nullopt;
  }
  const auto record = read_resume_record(resume_record_path(version, dir));
  if (!record) {
    return std::nullopt;
  }
  const auto& access = context.repository;
  const auto& bases = access.base_urls;
  std::size_t base = 0;
  while (base < bases.size() && package_url(version, bases[base], access.testing_mode) != record->url) {
    ++base;
  }
  if (base == bases.size()) {
    QLOG_DEBUG("Not continuing the partial download of {}: its record names {}, which is none of the "
               "repository's",
               version,
               ShownUrl{record->url});
    return std::nullopt;
  }
  if (access.release && manifest_in_play(*access.release, dir)) {
    QLOG_INFO("Asking the repository in the background: a partial download of {} is waiting", version);
    return listing_download_request(context.settings, context.options, access);
  }
  QLOG_INFO("Continuing the partial download of {} in the background", version);
  return download_request(context.settings, context.options, version, access, base, DownloadMode::background);
}

RunClient run_installed_while_downloading(const Context& context,
                                          const std::string& latest_version,
                                          std::size_t listed_base,
                                          std::optional<ManifestPackage> package)
{
  const VersionStore& store = context.store;
  QLOG_DEBUG("Latest version is NOT found in local: {}", latest_version);
  const auto installed = store.find();
  const bool background = installed && !context.upgrade;
  // In the background the installed version runs while the download goes on.
  RunClient run(background ? *installed : latest_version);
  run.download = download_request(context.settings,
                                  context.options,
                                  latest_version,
                                  context.repository,
                                  listed_base,
                                  background ? DownloadMode::background : DownloadMode::foreground,
                                  std::move(package));
  run.download_failed = "Failed to download quarzel. Check network connectivity: " + latest_version;
  run.not_runnable = not_found_for_unknown_reason(store);
  return run;
}

} // namespace quarzel
