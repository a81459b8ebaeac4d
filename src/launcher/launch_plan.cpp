#include "launcher/launch_plan.h"

namespace quarzel {

LaunchPlan plan_launch(const LaunchFacts& facts)
{
  const bool auto_upgrade = facts.check.has_value();
  LaunchPlan plan;
  if (facts.pinned) {
    plan.strategy = auto_upgrade ? LaunchStrategy::pinned_from_repository : LaunchStrategy::pinned_installed;
    plan.runs = facts.pinned_installed ? facts.pinned : std::nullopt;
    plan.asks_repository = auto_upgrade && !facts.pinned_installed;
    return plan;
  }
  const bool check = auto_upgrade && facts.check->due;
  plan.strategy = check ? LaunchStrategy::newest_from_repository : LaunchStrategy::newest_installed;
  plan.runs = facts.newest_installed;
  plan.asks_repository = check;
  return plan;
}

} // namespace quarzel
