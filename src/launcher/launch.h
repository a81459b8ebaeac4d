#pragma once

#include "launcher/context.h"
#include "repository/download.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarzel {

// Run an installed client, with the client's arguments of the context. What must come before it
// is named here and done by carry_out, in this order: the offline or expiry note, the record of the
// repository check, the download (in the foreground, of the version to run, before it starts; in
// the background, of another version, while it runs).
struct RunClient
{
  explicit RunClient(std::string version_to_run) : version(std::move(version_to_run)) {}

  std::string version;
  // Logged as a warning and printed in red: the repository could not be reached.
  std::optional<std::string> offline_note;
  // Logged as a warning and printed in yellow: the repository did not answer in time, and the
  // background download asks it instead.
  std::optional<std::string> slow_repository_note;
  // Logged as a warning and printed in yellow: the release manifest the listing came with has
  // expired, so nothing was chosen from it.
  std::optional<std::string> expired_manifest_note;
  // The repository check counts as made, so that runs within the hour do not ask again.
  bool records_check = false;
  std::optional<DownloadRequest> download;
  // The failure when the foreground download installs nothing.
  std::string download_failed;
  // Where something comes first, whether the version can run is known only once it is done: the
  // failure when it cannot. Nothing when the strategy found it runnable.
  std::optional<std::string> not_runnable;
};

// Fail with the red line on the error stream; the auto-upgrade status file goes, so that the next
// run consults the repository again.
struct FailLaunch
{
  std::string message;
};

// What a launch strategy decided, for run to carry out in one place.
using Launch = std::variant<RunClient, FailLaunch>;

// A launch of `version` from `store` when it passes the last gate before a client starts
// (runnable_quarzel); nothing otherwise.
std::optional<Launch> launch_if_runnable(const VersionStore& store,
                                         const std::optional<std::string>& version);

// The failure of a launch whose version, installed or downloaded a moment ago, is not there to run.
std::string not_found_for_unknown_reason(const VersionStore& store);

// Carries the launch out: does what comes first, runs the client with the context's client
// arguments and returns its status, or deletes the status file, prints the failure in red on the
// error stream and returns 1. Throws Error when the client cannot be started.
int carry_out(const Context& context, const Launch& launch);

} // namespace quarzel
