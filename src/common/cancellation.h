#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace quarzel {

// The user cancelled the run (an interrupt before a client was started). Not a failure: it ends
// the run as an exception, so that what holds a lock or a file lets go of it on the way, and the
// one catch-all of the bootstrap turns it into its line and the status of an interrupted program.
class Cancelled : public std::runtime_error
{
public:
  // `resume_from`: the byte from which the next run continues the package this run was fetching,
  // kept with its record; nothing when no partial download of this run is kept for it.
  explicit Cancelled(std::optional<std::uint64_t> resume_from = std::nullopt);

  const std::optional<std::uint64_t>& resume_from() const { return m_resume_from; }

private:
  std::optional<std::uint64_t> m_resume_from;
};

// The exit status of a run that the user cancelled, as a shell reports a program an interrupt ended.
inline constexpr int CANCELLED_EXIT_STATUS = 130;

// Whether the user has asked the work under way to stop: a view of the flag an interrupt sets,
// carried to whatever waits or transfers on the user's behalf. A default one is never set (the
// background download, or work that nobody waits for).
class Cancellation
{
public:
  Cancellation() = default;
  explicit Cancellation(const std::atomic<bool>& flag) : m_flag(&flag) {}

  // Whether anything can set it.
  bool active() const { return m_flag != nullptr; }
  bool requested() const { return m_flag != nullptr && m_flag->load(std::memory_order_relaxed); }
  // Throws Cancelled once the user asked to stop.
  void check() const;
  // Waits `wait`, or less when the user asks to stop meanwhile: then throws Cancelled.
  void sleep_for(std::chrono::milliseconds wait) const;

private:
  const std::atomic<bool>* m_flag = nullptr;
};

} // namespace quarzel
