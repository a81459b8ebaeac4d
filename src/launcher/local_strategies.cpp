#include "launcher/local_strategies.h"

#include "authenticity/system_install.h"
#include "common/cli_output.h"
#include "common/logging.h"
#include "common/settings.h"
#include "launcher/command_line.h"
#include "platform/errors.h"
#include "store/autoupgrade_status.h"
#include "store/child_launch.h"
#include "store/version_store.h"

namespace quarzel {

void fail_launch(const TypedDict& options, const std::string& message)
{
  forget_repository_check();
  cli_output(options, message, true, Color::red);
  throw ExitRequest(1);
}

void run_newest_installed(const TypedDict& ret_options, const std::vector<std::string>& argv)
{
  exec_quarzel(check_local_quarzel(), argv);
  exec_quarzel(install_from_system_locations(), argv);
  fail_launch(ret_options,
              "Quarzel was not found in " + settings().QUARZEL_DOWNLOAD_DIR.string() +
                  ". Use quarzel --upgrade to download latest Quarzel, or use the quarzel --upgrade -v to "
                  "download a specific Quarzel version.");
}

void run_pinned_installed(const TypedDict& ret_options,
                          const std::string& /*version*/,
                          std::vector<std::string>& argv)
{
  const std::string pinned = ret_options.get_string(OPTION_VERSION);
  remove_pinned_version_option(argv);
  auto target = check_local_quarzel(pinned);
  if (!target && install_from_system_locations(pinned)) {
    target = pinned;
  }
  QLOG_DEBUG("target_version: {}, specified_version: {}", pinned, text_or_none(target));
  exec_quarzel(target, argv);
  fail_launch(
      ret_options,
      "The specified version " + pinned +
          " doesn't exists. You have to enable auto upgrade to download at least one version of quarzel.");
}

} // namespace quarzel
