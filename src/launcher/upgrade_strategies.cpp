#include "launcher/upgrade_strategies.h"

#include "authenticity/system_install.h"
#include "common/logging.h"
#include "launcher/background_download.h"
#include "launcher/command_line.h"
#include "launcher/local_strategies.h"
#include "launcher/settings.h"
#include "repository/listing.h"
#include "store/autoupgrade_status.h"
#include "store/child_launch.h"
#include "store/version_store.h"

namespace quarzel {

void _run_autoupgrade_with_version(const TypedDict& ret_options,
                                   const std::string& version,
                                   const ProxyMap& proxies,
                                   std::vector<std::string>& argv)
{
  const std::string pinned = ret_options.get_string(OPTION_VERSION).empty()
                               ? version
                               : ret_options.get_string(OPTION_VERSION);
  remove_pinned_version_option(argv);

  if (const auto local = check_local_quarzel(pinned)) {
    exec_quarzel(local, argv);
    if (_copy_system_quarzel(*local)) {
      exec_quarzel(local, argv);
    }
    fail_launch(ret_options, "Failed to run quarzel: " + *local);
  }

  const auto remote = check_remote_quarzel(ret_options, pinned, proxies);
  QLOG_DEBUG("specified version: {}", remote.value_or("None"));
  if (remote) {
    QLOG_DEBUG("Specified version is found in remote, downloading: {}", *remote);
    exec_quarzel(download(download_request(ret_options, *remote, proxies), true), argv);
    fail_launch(ret_options, "Failed to download and run the specified quarzel: " + *remote);
  }

  if (_copy_system_quarzel(pinned)) {
    exec_quarzel(pinned, argv);
  }
  fail_launch(ret_options,
              "The specified version of quarzel doesn't exists: " + pinned +
                ". Run with --versions to find out what versions are available.");
}

void _run_autoupgrade_without_version(const TypedDict& ret_options,
                                      bool upgrade,
                                      const ProxyMap& proxies,
                                      const std::vector<std::string>& argv)
{
  auto newest = check_remote_quarzel(ret_options, std::nullopt, proxies);
  if (!newest) {
    newest = _copy_system_quarzel();
  }
  if (!newest) {
    fail_launch(ret_options,
                "No quarzel is available for download: url=" + ret_options.get_string(OPTION_REPOSITORY_BASE_URL) +
                  ", version=" + settings().BOOTSTRAP_VERSION);
  }
  QLOG_DEBUG("Latest version: {} in remote", *newest);
  // Recorded before anything runs or downloads, so that runs within the hour do not ask again.
  _record_autoupgrade_status();

  if (check_local_quarzel(*newest)) {
    exec_quarzel(newest, argv);
    fail_launch(ret_options, "Failed to run quarzel: " + *newest);
  }
  _run_latest_local_while_downloading_latest(ret_options, *newest, upgrade, proxies, argv);
}

void _run_latest_local_while_downloading_latest(const TypedDict& ret_options,
                                                const std::string& latest_version,
                                                bool upgrade,
                                                const ProxyMap& proxies,
                                                const std::vector<std::string>& argv)
{
  QLOG_DEBUG("Latest version is NOT found in local: {}", latest_version);
  const auto installed = check_local_quarzel();
  const DownloadRequest request = download_request(ret_options, latest_version, proxies);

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
