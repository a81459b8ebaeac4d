#pragma once

#include "repository/retry.h"

#include <chrono>
#include <vector>

namespace quarzel::test {

// A retry policy whose waits pass at once and are noted instead: each drawn at its bound, so that
// a test sees the back-off the policy would allow at most.
class RetryWaits
{
public:
  RetryPolicy policy(int tries = HTTP_TRIES)
  {
    RetryPolicy policy;
    policy.tries = tries;
    policy.wait = [this](std::chrono::milliseconds wait) { m_waits.push_back(wait); };
    policy.draw = [](std::chrono::milliseconds bound) { return bound; };
    return policy;
  }
  const std::vector<std::chrono::milliseconds>& waits() const { return m_waits; }

private:
  std::vector<std::chrono::milliseconds> m_waits;
};

} // namespace quarzel::test
