#include "launcher/local_strategies.h"

#include "authenticity/system_install.h"
#include "common/logging.h"
#include "common/settings.h"
#include "launcher/command_line.h"
#include "store/version_store.h"

namespace quarzel {

Launch _run_latest_local(const TypedDict& /*ret_options*/, const std::vector<std::string>& argv)
{
  if (auto launch = launch_if_runnable(check_local_quarzel(), argv)) {
    return *launch;
  }
  if (auto launch = launch_if_runnable(_copy_system_quarzel(), argv)) {
    return *launch;
  }
  return Launch::fail(
      "Quarzel was not found in " + settings().QUARZEL_DOWNLOAD_DIR.string() +
      ". Use quarzel --upgrade to download latest Quarzel, or use the quarzel --upgrade -v to "
      "download a specific Quarzel version.");
}

Launch _run_no_autoupgrade_with_version(const TypedDict& ret_options,
                                        const std::string& /*version*/,
                                        std::vector<std::string> argv)
{
  const std::string pinned = ret_options.get_string(OPTION_VERSION);
  remove_pinned_version_option(argv);
  auto target = check_local_quarzel(pinned);
  if (!target && _copy_system_quarzel(pinned)) {
    target = pinned;
  }
  QLOG_DEBUG("target_version: {}, specified_version: {}", pinned, text_or_none(target));
  if (auto launch = launch_if_runnable(target, argv)) {
    return *launch;
  }
  return Launch::fail(
      "The specified version " + pinned +
      " doesn't exists. You have to enable auto upgrade to download at least one version of quarzel.");
}

} // namespace quarzel
