#include "launcher/launch.h"

#include "common/cli_output.h"
#include "common/display_text.h"
#include "store/child_launch.h"

#include <utility>

namespace quarzel {

Launch Launch::run(std::string version,
                   std::vector<std::string> argv,
                   std::optional<platform::ProcessId> download_worker)
{
  Launch launch;
  launch.outcome = Outcome::run_client;
  launch.version = std::move(version);
  launch.argv = std::move(argv);
  launch.download_worker = download_worker;
  return launch;
}

Launch Launch::fail(std::string message, bool delete_status_file)
{
  Launch launch;
  launch.outcome = Outcome::fail;
  launch.message = std::move(message);
  launch.delete_status_file = delete_status_file;
  return launch;
}

Launch Launch::nothing_found()
{
  return Launch{};
}

std::optional<Launch> launch_if_runnable(const VersionStore& store,
                                         const std::optional<std::string>& version,
                                         const std::vector<std::string>& argv,
                                         std::optional<platform::ProcessId> download_worker)
{
  if (!runnable_quarzel(store, version)) {
    return std::nullopt;
  }
  return Launch::run(*version, argv, download_worker);
}

int carry_out(const Context& context, const Launch& launch)
{
  switch (launch.outcome) {
  case Launch::Outcome::run_client:
    return exec_quarzel(context.store.executable(launch.version), launch.argv, launch.download_worker);
  case Launch::Outcome::fail:
    if (launch.delete_status_file) {
      context.store.delete_upgrade_status();
    }
    cli_output(launch.message, true, Color::red);
    return 1;
  case Launch::Outcome::nothing_found:
    break;
  }
  // Every strategy either starts a client or fails with its own message; reaching this is a gap.
  context.store.delete_upgrade_status();
  cli_output("Quarzel was not found in " + display_text(context.store.directory().string()) +
                 " for unknown reason. Contact Halvorn Support for assistance.",
             true,
             Color::red);
  return 1;
}

} // namespace quarzel
