#include "launcher/launch.h"

#include "common/cli_output.h"
#include "common/display_text.h"
#include "common/logging.h"
#include "launcher/background_download.h"
#include "platform/system_info.h"
#include "store/child_launch.h"

namespace quarzel {

namespace {

int fail(const Context& context, const std::string& message)
{
  context.store.delete_upgrade_status();
  cli_output(message, true, Color::red);
  return 1;
}

int run_client(const Context& context, const RunClient& run)
{
  if (run.offline_note) {
    QLOG_WARNING("{}", *run.offline_note);
    cli_output(*run.offline_note, true, Color::yellow);
  }
  if (run.slow_repository_note) {
    QLOG_WARNING("{}", *run.slow_repository_note);
    cli_output(*run.slow_repository_note, true, Color::yellow);
  }
  if (run.expired_manifest_note) {
    QLOG_WARNING("{}", *run.expired_manifest_note);
    cli_output(*run.expired_manifest_note, true, Color::yellow);
  }
  if (run.records_check) {
    context.store.record_upgrade_check(platform::wall_clock_now());
  }
  // Until a client starts, an interrupt is the user's wish to stop waiting: whatever came last
  // (a listing, an install) has finished, but no client runs.
  context.repository.cancel.check();
  std::optional<platform::ProcessId> worker;
  if (run.download && run.download->mode == DownloadMode::background) {
    // The download goes on while the client runs, and is terminated when it ends.
    worker = start_background_download(*run.download);
  } else if (run.download) {
    if (!download_quarzel(*run.download)) {
      return fail(context, run.download_failed);
    }
    // Asked while the package was unpacked: it stays installed for the next run.
    context.repository.cancel.check();
  }
  if (run.not_runnable && !runnable_quarzel(context.store, run.version)) {
    return fail(context, *run.not_runnable);
  }
  return exec_quarzel(context.store.executable(run.version), context.client_argv, worker);
}

} // namespace

std::optional<Launch> launch_if_runnable(const VersionStore& store, const std::optional<std::string>& version)
{
  if (!runnable_quarzel(store, version)) {
    return std::nullopt;
  }
  return RunClient(*version);
}

std::string not_found_for_unknown_reason(const VersionStore& store)
{
  return "Quarzel was not found in " + display_text(store.directory().string()) +
         " for unknown reason. Contact Halvorn Support for assistance.";
}

int carry_out(const Context& context, const Launch& launch)
{
  if (const auto* run = std::get_if<RunClient>(&launch)) {
    return run_client(context, *run);
  }
  return fail(context, std::get<FailLaunch>(launch).message);
}

} // namespace quarzel
