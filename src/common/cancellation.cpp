#include "common/cancellation.h"

#include <algorithm>
#include <thread>

namespace quarzel {

namespace {

// How soon a wait notices that the user asked to stop.
constexpr std::chrono::milliseconds k_wait_slice{50};

std::string cancelled_text(const std::optional<std::uint64_t>& resume_from)
{
  return resume_from ? "Cancelled; the next run continues from byte " + std::to_string(*resume_from)
                     : std::string("Cancelled");
}

} // namespace

Cancelled::Cancelled(std::optional<std::uint64_t> resume_from)
    : std::runtime_error(cancelled_text(resume_from)), m_resume_from(resume_from)
{
}

void Cancellation::check() const
{
  if (requested()) {
    throw Cancelled();
  }
}

void Cancellation::sleep_for(std::chrono::milliseconds wait) const
{
  if (!active()) {
    std::this_thread::sleep_for(wait);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    check();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(k_wait_slice, deadline - now));
  }
}

} // namespace quarzel
