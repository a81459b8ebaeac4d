#pragma once

#include "launcher/context.h"
#include "platform/process_id.h"

#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// What a launch strategy decided, for run to carry out in one place: run an installed client, fail
// with a message, or nothing found to run (a gap in the strategies, reported as such).
struct Launch
{
  enum class Outcome { run_client, fail, nothing_found };

  Outcome outcome = Outcome::nothing_found;
  // run_client: the installed version, the command line (argv[0] the program name) and the
  // background download that must not outlive the client.
  std::string version;
  std::vector<std::string> argv;
  std::optional<platform::ProcessId> download_worker;
  // fail: the red line on the error stream, and whether the auto-upgrade status file goes, so that
  // the next run consults the repository again.
  std::string message;
  bool delete_status_file = true;

  static Launch run(std::string version,
                    std::vector<std::string> argv,
                    std::optional<platform::ProcessId> download_worker = std::nullopt);
  static Launch fail(std::string message, bool delete_status_file = true);
  static Launch nothing_found();
};

// A launch of `version` from `store` when it passes the last gate before a client starts
// (runnable_quarzel); nothing otherwise.
std::optional<Launch> launch_if_runnable(const VersionStore& store,
                                         const std::optional<std::string>& version,
                                         const std::vector<std::string>& argv,
                                         std::optional<platform::ProcessId> download_worker = std::nullopt);

// Carries the launch out: runs the client and returns its status, or prints the failure in red on
// the error stream (deleting the status file first when the launch says so) and returns 1.
// Throws Error when the client cannot be started.
int carry_out(const Context& context, const Launch& launch);

} // namespace quarzel
