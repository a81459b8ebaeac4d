#include "launcher/upgrade_strategies.h"

#include "authenticity/system_install.h"
#include "common/cli_output.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "common/settings.h"
#include "launcher/background_download.h"
#include "launcher/command_line.h"
#include "launcher/local_strategies.h"
#include "repository/listing.h"
#include "store/autoupgrade_status.h"
#include "store/child_launch.h"
#include "store/version_store.h"

namespace quarzel {

namespace {

// Offline (no network, a VPN down) a user with a client installed keeps working: the newest
// installed version runs, and the check counts as made, so that the runs of the next hour start at
// once instead of each waiting for the repository again. Returns when nothing is installed.
void run_installed_while_offline(const TypedDict& options, const std::vector<std::string>& argv)
{
  const auto installed = check_local_quarzel();
  if (!installed) {
    return;
  }
  const std::string message = "The repository could not be reached: url=" +
                              display_url(options.get_string(OPTION_REPOSITORY_BASE_URL)) +
                              ". Running the installed version " + *installed + ".";
  QLOG_WARNING("{}", message);
  cli_output(options, message, true, Color::red);
  record_repository_check();
  exec_quarzel(installed, argv);
  fail_launch(options, "Failed to run quarzel: " + *installed);
}

} // namespace

void run_pinned_from_repository(const TypedDict& ret_options,
                                const std::string& version,
                                const ProxyMap& proxies,
                                std::vector<std::string>& argv)
{
  const std::string pinned =
      ret_options.get_string(OPTION_VERSION).empty() ? version : ret_options.get_string(OPTION_VERSION);
  remove_pinned_version_option(argv);

  if (const auto local = check_local_quarzel(pinned)) {
    exec_quarzel(local, argv);
    if (install_from_system_locations(*local)) {
      exec_quarzel(local, argv);
    }
    fail_launch(ret_options, "Failed to run quarzel: " + *local);
  }

  const RemoteNewest listed = check_remote_version(ret_options, pinned, proxies);
  const auto& remote = listed.version;
  QLOG_DEBUG("specified version: {}", text_or_none(remote));
  if (remote) {
    QLOG_DEBUG("Specified version is found in remote, downloading: {}", *remote);
    exec_quarzel(download(download_request(ret_options, *remote, proxies, listed.base), true), argv);
    fail_launch(ret_options, "Failed to download and run the specified quarzel: " + *remote);
  }

  if (install_from_system_locations(pinned)) {
    exec_quarzel(pinned, argv);
  }
  fail_launch(ret_options,
              "The specified version of quarzel doesn't exists: " + pinned +
                  ". Run with --versions to find out what versions are available.");
}

void run_newest_from_repository(const TypedDict& ret_options,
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
    newest = install_from_system_locations();
  }
  // A repository that answered with an empty listing offers nothing, and that failure stands; one
  // that gave no listing leaves the installed client to run, unless the user asked to upgrade.
  if (!newest && !remote.listed && !upgrade) {
    run_installed_while_offline(ret_options, argv);
  }
  if (!newest) {
    fail_launch(ret_options,
                "No quarzel is available for download: url=" +
                    display_url(ret_options.get_string(OPTION_REPOSITORY_BASE_URL)) +
                    ", version=" + settings().BOOTSTRAP_VERSION);
  }
  QLOG_DEBUG("Latest version: {} in remote", *newest);
  // Recorded before anything runs or downloads, so that runs within the hour do not ask again.
  record_repository_check();

  if (check_local_quarzel(*newest)) {
    exec_quarzel(newest, argv);
    fail_launch(ret_options, "Failed to run quarzel: " + *newest);
  }
  // A version that a system package gave was not listed anywhere: its download starts at the top.
  const std::size_t listed_base = remote.version ? remote.base : 0;
  run_installed_while_downloading(ret_options, *newest, upgrade, proxies, argv, listed_base);
}

void run_installed_while_downloading(const TypedDict& ret_options,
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
    const auto worker = start_background_download(request);
    exec_quarzel(installed, argv, worker);
    return; // the download goes on until the bootstrap ends, and is then terminated
  }

  const auto downloaded = download(request, true);
  if (downloaded) {
    exec_quarzel(downloaded, argv);
    return;
  }
  fail_launch(ret_options, "Failed to download quarzel. Check network connectivity: " + latest_version);
}

} // namespace quarzel
