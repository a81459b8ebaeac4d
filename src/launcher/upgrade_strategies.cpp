#include "launcher/upgrade_strategies.h"

#include "authenticity/system_install.h"
#include "common/cli_output.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/settings.h"
#include "launcher/background_download.h"
#include "launcher/command_line.h"
#include "repository/listing.h"
#include "store/autoupgrade_status.h"
#include "store/version_store.h"

namespace quarzel {

namespace {

// Offline (no network, a VPN down) a user with a client installed keeps working: the newest
// installed version runs, and the check counts as made, so that the runs of the next hour start at
// once instead of each waiting for the repository again. Nothing when nothing is installed.
std::optional<Launch> run_installed_while_offline(const TypedDict& options,
                                                  const std::vector<std::string>& argv)
{
  const auto installed = check_local_quarzel();
  if (!installed) {
    return std::nullopt;
  }
  const std::string message = "The repository could not be reached: url=" +
                              display_url(options.get_string(OPTION_REPOSITORY_BASE_URL)) +
                              ". Running the installed version " + *installed + ".";
  QLOG_WARNING("{}", message);
  cli_output(options, message, true, Color::red);
  _record_autoupgrade_status();
  if (auto launch = launch_if_runnable(installed, argv)) {
    return launch;
  }
  return Launch::fail("Failed to run quarzel: " + *installed);
}

} // namespace

Launch _run_autoupgrade_with_version(const TypedDict& ret_options,
                                     const std::string& version,
                                     const ProxyMap& proxies,
                                     std::vector<std::string> argv)
{
  const std::string pinned =
      ret_options.get_string(OPTION_VERSION).empty() ? version : ret_options.get_string(OPTION_VERSION);
  remove_pinned_version_option(argv);

  if (const auto local = check_local_quarzel(pinned)) {
    if (auto launch = launch_if_runnable(local, argv)) {
      return *launch;
    }
    if (_copy_system_quarzel(*local)) {
      if (auto launch = launch_if_runnable(local, argv)) {
        return *launch;
      }
    }
    return Launch::fail("Failed to run quarzel: " + *local);
  }

  const RemoteNewest listed = check_remote_version(ret_options, pinned, proxies);
  const auto& remote = listed.version;
  QLOG_DEBUG("specified version: {}", text_or_none(remote));
  if (remote) {
    QLOG_DEBUG("Specified version is found in remote, downloading: {}", *remote);
    const auto downloaded = download(download_request(ret_options, *remote, proxies, listed.base), true);
    if (auto launch = launch_if_runnable(downloaded, argv)) {
      return *launch;
    }
    return Launch::fail("Failed to download and run the specified quarzel: " + *remote);
  }

  if (_copy_system_quarzel(pinned)) {
    if (auto launch = launch_if_runnable(pinned, argv)) {
      return *launch;
    }
  }
  return Launch::fail("The specified version of quarzel doesn't exists: " + pinned +
                      ". Run with --versions to find out what versions are available.");
}

Launch _run_autoupgrade_without_version(const TypedDict& ret_options,
                                        bool upgrade,
                                        const ProxyMap& proxies,
                                        const std::vector<std::string>& argv)
{
  // With a valid version installed and no upgrade asked for, a repository that does not answer at
  // once is passed over: the installed client serves the user sooner than any retry would.
  RetryPolicy listing_retry;
  if (!upgrade && check_local_quarzel()) {
    listing_retry.tries = 1;
  }
  const RemoteNewest remote = check_remote_newest(ret_options, proxies, listing_retry);
  auto newest = remote.version;
  if (!newest) {
    newest = _copy_system_quarzel();
  }
  // A repository that answered with an empty listing offers nothing, and that failure stands; one
  // that gave no listing leaves the installed client to run, unless the user asked to upgrade.
  if (!newest && !remote.listed && !upgrade) {
    if (auto launch = run_installed_while_offline(ret_options, argv)) {
      return *launch;
    }
  }
  if (!newest) {
    return Launch::fail("No quarzel is available for download: url=" +
                        display_url(ret_options.get_string(OPTION_REPOSITORY_BASE_URL)) +
                        ", version=" + settings().BOOTSTRAP_VERSION);
  }
  QLOG_DEBUG("Latest version: {} in remote", *newest);
  // Recorded before anything runs or downloads, so that runs within the hour do not ask again.
  _record_autoupgrade_status();

  if (check_local_quarzel(*newest)) {
    if (auto launch = launch_if_runnable(newest, argv)) {
      return *launch;
    }
    return Launch::fail("Failed to run quarzel: " + *newest);
  }
  // A version that a system package gave was not listed anywhere: its download starts at the top.
  const std::size_t listed_base = remote.version ? remote.base : 0;
  return _run_latest_local_while_downloading_latest(
      ret_options, *newest, upgrade, proxies, argv, listed_base);
}

Launch _run_latest_local_while_downloading_latest(const TypedDict& ret_options,
                                                  const std::string& latest_version,
                                                  bool upgrade,
                                                  const ProxyMap& proxies,
                                                  const std::vector<std::string>& argv,
                                                  std::size_t listed_base)
{
  QLOG_DEBUG("Latest version is NOT found in local: {}", latest_version);
  const auto installed = check_local_quarzel();
  const DownloadRequest request = download_request(ret_options, latest_version, proxies, listed_base);

  if (installed && !upgrade) {
    // The download goes on while the client runs, and is terminated when it ends.
    const auto worker = start_background_download(request);
    return launch_if_runnable(installed, argv, worker).value_or(Launch::nothing_found());
  }

  const auto downloaded = download(request, true);
  if (downloaded) {
    return launch_if_runnable(downloaded, argv).value_or(Launch::nothing_found());
  }
  return Launch::fail("Failed to download quarzel. Check network connectivity: " + latest_version);
}

} // namespace quarzel
