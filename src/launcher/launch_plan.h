#pragma once

#include "store/autoupgrade_status.h"

#include <optional>
#include <string>

namespace quarzel {

// The launch strategies, of which a run carries out exactly one.
enum class LaunchStrategy {
  pinned_from_repository, // the pinned version: installed, else fetched (auto-upgrade on)
  newest_from_repository, // the newest of the listing and the installed versions (a check is due)
  pinned_installed,       // the pinned version as installed (auto-upgrade off)
  newest_installed,       // the newest installed (auto-upgrade off, or no check due)
};

// What the choice of a launch depends on, as it stands before the repository is asked.
struct LaunchFacts
{
  // Nothing when auto-upgrade is off; else decide_upgrade_check's verdict.
  std::optional<UpgradeCheck> check;
  std::optional<std::string> pinned;
  bool pinned_installed = false;               // the pinned version is installed and valid
  std::optional<std::string> newest_installed; // valid
};

// How a launch goes: what `run` carries out and what --bootstrap-status tells.
struct LaunchPlan
{
  LaunchStrategy strategy = LaunchStrategy::newest_installed;
  // The installed version that runs unless the repository is asked and gives another: nothing when
  // the version to run is not installed.
  std::optional<std::string> runs;
  // Whether the repository is asked before anything runs: for a newer version, or the pinned one.
  bool asks_repository = false;
};

// The one choice of a launch, for a run and for --bootstrap-status alike.
LaunchPlan plan_launch(const LaunchFacts& facts);

} // namespace quarzel
