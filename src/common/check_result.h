#pragma once

#include <string>
#include <utility>

namespace quarzel {

// The verdict of a check whose failure the caller plans for (a bad signature, an unreadable
// file): passed, or failed with the reason, in words for the log.
class CheckResult
{
public:
  // A check that passed.
  static CheckResult passed() { return CheckResult(true, {}); }
  // A check that failed for `reason`.
  static CheckResult failed(std::string reason) { return CheckResult(false, std::move(reason)); }

  // True when the check passed.
  bool ok() const { return m_ok; }
  explicit operator bool() const { return m_ok; }
  // Why the check failed; empty when it passed.
  const std::string& reason() const { return m_reason; }

private:
  CheckResult(bool ok, std::string reason) : m_ok(ok), m_reason(std::move(reason)) {}

  bool m_ok;
  std::string m_reason;
};

} // namespace quarzel
