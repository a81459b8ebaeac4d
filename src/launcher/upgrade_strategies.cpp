#include "launcher/upgrade_strategies.h"

#include "common/cli_output.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "launcher/background_download.h"
#include "launcher/command_line.h"
#include "platform/system_info.h"
#include "repository/listing.h"
#include "store/version_order.h"

namespace quarzel {

namespace {

// Offline (no network, a VPN down) a user with a client installed keeps working: the newest
// installed version runs, and the check counts as made, so that the runs of the next hour start at
// once instead of each waiting for the repository again. Nothing when nothing is installed.
std::optional<Launch> run_installed_while_offline(const Context& context,
                                                  const std::vector<std::string>& argv)
{
  const auto installed = context.store.find();
  if (!installed) {
    return std::nullopt;
  }
  const std::string message =
      "The repository could not be reached: url=" + display_url(context.repository.base_url()) +
      ". Running the installed version " + *installed + ".";
  QLOG_WARNING("{}", message);
  cli_output(message, true, Color::red);
  context.store.record_upgrade_check(platform::wall_clock_now());
  if (auto launch = launch_if_runnable(context.store, installed, argv)) {
    return launch;
  }
  return Launch::fail("Failed to run quarzel: " + *installed);
}

// Over http(s), a listing whose release manifest has expired chooses and installs nothing (anyone
// could be serving an old state for ever): the installed client runs with the note, unless the
// user asked to upgrade; else the run fails with it. Nothing when the listing stands.
std::optional<Launch> stop_at_expired_manifest(const Context& context,
                                               const RemoteNewest& remote,
                                               const std::vector<std::string>& argv)
{
  if (remote.expired_manifest.empty()) {
    return std::nullopt;
  }
  const auto installed = context.store.find();
  if (!installed || context.upgrade || context.pinned) {
    return Launch::fail(remote.expired_manifest);
  }
  QLOG_WARNING("{}", remote.expired_manifest);
  cli_output(remote.expired_manifest, true, Color::yellow);
  if (auto launch = launch_if_runnable(context.store, installed, argv)) {
    return launch;
  }
  return Launch::fail("Failed to run quarzel: " + *installed);
}

// The version a download installed; why it did not was logged, and told where the user must know.
std::optional<std::string> version_of(const Expected<std::string, InstallFailure>& downloaded)
{
  return downloaded ? std::optional(*downloaded) : std::nullopt;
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

Launch
run_pinned_from_repository(const Context& context, const std::string& pinned, std::vector<std::string> argv)
{
  const VersionStore& store = context.store;
  remove_pinned_version_option(argv);

  if (const auto local = store.find(pinned)) {
    if (auto launch = launch_if_runnable(store, local, argv)) {
      return *launch;
    }
    if (copy_system_quarzel(context, *local)) {
      if (auto launch = launch_if_runnable(store, local, argv)) {
        return *launch;
      }
    }
    return Launch::fail("Failed to run quarzel: " + *local);
  }

  const RemoteNewest listed = check_remote_version(context.repository, pinned);
  if (auto stopped = stop_at_expired_manifest(context, listed, argv)) {
    return *stopped;
  }
  const auto& remote = listed.version;
  QLOG_DEBUG("specified version: {}", value_or_none(remote));
  if (remote) {
    QLOG_DEBUG("Specified version is found in remote, downloading: {}", *remote);
    const auto downloaded = download_quarzel(download_request(context.settings,
                                                              context.options,
                                                              *remote,
                                                              context.repository,
                                                              listed.base,
                                                              DownloadMode::foreground,
                                                              listed.package));
    if (auto launch = launch_if_runnable(store, version_of(downloaded), argv)) {
      return *launch;
    }
    return Launch::fail("Failed to download and run the specified quarzel: " + *remote);
  }

  if (copy_system_quarzel(context, pinned)) {
    if (auto launch = launch_if_runnable(store, pinned, argv)) {
      return *launch;
    }
  }
  return Launch::fail("The specified version of quarzel doesn't exists: " + pinned +
                      ". Run with --versions to find out what versions are available.");
}

Launch run_newest_from_repository(const Context& context, const std::vector<std::string>& argv)
{
  const bool upgrade = context.upgrade;
  // With a valid version installed and no upgrade asked for, a repository that does not answer at
  // once is passed over: the installed client serves the user sooner than any retry would.
  RetryPolicy listing_retry;
  if (!upgrade && context.store.find()) {
    listing_retry.tries = 1;
  }
  const RemoteNewest remote = check_remote_newest(context.repository, listing_retry);
  if (auto stopped = stop_at_expired_manifest(context, remote, argv)) {
    return *stopped;
  }
  auto newest = remote.version;
  if (!newest) {
    newest = copy_system_quarzel(context);
  }
  // A repository that answered with an empty listing offers nothing, and that failure stands; one
  // that gave no listing leaves the installed client to run, unless the user asked to upgrade.
  if (!newest && !remote.listed && !upgrade) {
    if (auto launch = run_installed_while_offline(context, argv)) {
      return *launch;
    }
  }
  if (!newest) {
    return Launch::fail("No quarzel is available for download: url=" +
                        display_url(context.repository.base_url()) + ", version=" + BOOTSTRAP_VERSION());
  }
  QLOG_DEBUG("Latest version: {} in remote", *newest);
  newest = newest_to_run(context.store, *newest);
  // Recorded before anything runs or downloads, so that runs within the hour do not ask again.
  context.store.record_upgrade_check(platform::wall_clock_now());

  if (context.store.find(*newest)) {
    if (auto launch = launch_if_runnable(context.store, newest, argv)) {
      return *launch;
    }
    return Launch::fail("Failed to run quarzel: " + *newest);
  }
  // A version that a system package gave was not listed anywhere: its download starts at the top.
  const std::size_t listed_base = remote.version ? remote.base : 0;
  return run_installed_while_downloading(
      context, *newest, argv, listed_base, remote.version ? remote.package : std::nullopt);
}

Launch run_installed_while_downloading(const Context& context,
                                       const std::string& latest_version,
                                       const std::vector<std::string>& argv,
                                       std::size_t listed_base,
                                       std::optional<ManifestPackage> package)
{
  const VersionStore& store = context.store;
  QLOG_DEBUG("Latest version is NOT found in local: {}", latest_version);
  const auto installed = store.find();
  if (installed && !context.upgrade) {
    // The download goes on while the client runs, and is terminated when it ends.
    const auto worker = start_background_download(download_request(context.settings,
                                                                   context.options,
                                                                   latest_version,
                                                                   context.repository,
                                                                   listed_base,
                                                                   DownloadMode::background,
                                                                   package));
    return launch_if_runnable(store, installed, argv, worker).value_or(Launch::nothing_found());
  }

  const auto downloaded = download_quarzel(download_request(context.settings,
                                                            context.options,
                                                            latest_version,
                                                            context.repository,
                                                            listed_base,
                                                            DownloadMode::foreground,
                                                            std::move(package)));
  if (downloaded) {
    return launch_if_runnable(store, *downloaded, argv).value_or(Launch::nothing_found());
  }
  return Launch::fail("Failed to download quarzel. Check network connectivity: " + latest_version);
}

} // namespace quarzel
