#include "launcher/local_strategies.h"

#include "common/display_text.h"
#include "common/logging.h"

namespace quarzel {

Launch run_newest_installed(const Context& context, const std::optional<std::string>& newest)
{
  const VersionStore& store = context.store;
  // Found valid a moment ago: not checked again.
  if (newest) {
    return RunClient(*newest);
  }
  if (auto launch = launch_if_runnable(store, copy_system_quarzel(context))) {
    return *launch;
  }
  return FailLaunch{"Quarzel was not found in " + display_text(store.directory().string()) +
                    ". Use quarzel --upgrade to download latest Quarzel, or use the quarzel --upgrade -v to "
                    "download a specific Quarzel version."};
}

Launch run_pinned_installed(const Context& context, const std::string& pinned)
{
  auto target = context.store.find(pinned);
  if (!target && copy_system_quarzel(context, pinned)) {
    target = pinned;
  }
  QLOG_DEBUG("target_version: {}, specified_version: {}", pinned, value_or_none(target));
  if (auto launch = launch_if_runnable(context.store, target)) {
    return *launch;
  }
  return FailLaunch{
      "The specified version " + pinned +
      " doesn't exists. You have to enable auto upgrade to download at least one version of quarzel."};
}

} // namespace quarzel
