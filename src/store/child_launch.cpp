#include "store/child_launch.h"

#include "common/constants.h"
#include "common/logging.h"
#include "platform/errors.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "platform/terminal.h"
#include "store/version_store.h"

#include <filesystem>

namespace quarzel {

namespace {

std::vector<std::string> child_arguments(const std::filesystem::path& executable,
                                         const std::vector<std::string>& argv)
{
  std::vector<std::string> args{executable.string()};
  if (argv.size() > 1) {
    args.insert(args.end(), argv.begin() + 1, argv.end());
  }
  return args;
}

void terminate_download_if_running(const std::optional<platform::ProcessId>& process_download)
{
  // Not waited for here: the end-of-process action waits for it.
  if (process_download && platform::is_running(*process_download)) {
    platform::terminate_process(*process_download);
  }
}

bool terminal_echo_needs_restoring()
{
  if (!platform::is_terminal(platform::Stream::input)) {
    return false;
  }
  const std::string system = platform::system_name();
  return system == "Linux" || system == "Darwin";
}

// The client may have left the terminal with echo off (a password prompt cut short).
void restore_terminal_echo()
{
  if (!terminal_echo_needs_restoring()) {
    return;
  }
  try {
    platform::wait_process(platform::spawn_process_search_path("stty", {"stty", "echo"}));
  } catch (const Error& e) {
    // The client has already run; a missing stty must not turn its status into a failure.
    QLOG_DEBUG("{}", e.what());
  }
}

// A supervisor's stop, a closed terminal window or a scheduler's time-out is meant for the client
// we stand in for: passed on while it runs, so that it can end in its own way and we with its status.
int run_client(const std::filesystem::path& executable, const std::vector<std::string>& argv)
{
  platform::TerminationForwarding forwarding;
  // The client starts with interrupts as they were when we started; we ignore them again at
  // once, so an interrupt typed while the client runs reaches only the client. If the spawn
  // throws, the restored disposition stays: the run ends with the report anyway.
  platform::restore_original_sigint();
  const platform::ProcessId child =
      platform::spawn_process(executable.string(), child_arguments(executable, argv));
  platform::ignore_sigint();
  if (!IS_WINDOWS) {
    platform::ignore_sigttou();
  }
  return platform::wait_process_forwarding(child, forwarding);
}

} // namespace

bool runnable_quarzel(const VersionStore& store, const std::optional<std::string>& version)
{
  if (!version || version->empty()) {
    return false;
  }
  // A directory without the marker (never verified, or cut off while being filled) is never run.
  if (!store.is_valid(*version)) {
    QLOG_DEBUG("Not found in local: {}", *version);
    return false;
  }
  return true;
}

int exec_quarzel(const std::filesystem::path& executable,
                 const std::vector<std::string>& argv,
                 std::optional<platform::ProcessId> process_download)
{
  QLOG_DEBUG("Running {}", executable.string());
  flush_logging();

  const int status = run_client(executable, argv);
  terminate_download_if_running(process_download);
  restore_terminal_echo();
  return status;
}

} // namespace quarzel
