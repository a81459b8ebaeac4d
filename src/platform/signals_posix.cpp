#include "platform/signals.h"

#include <signal.h>

namespace quarzel::platform {

namespace {

// ORIGINAL_SIGINT_HANDLER: recorded once, at the first call of the start-up sequence, before the
// bootstrap ignores interrupts. Part of the start-up state, never changed afterwards.
struct sigaction g_original_sigint;
bool g_recorded = false;

void set_ignored(int signal_number)
{
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

} // namespace

void record_original_sigint()
{
  if (g_recorded) {
    return;
  }
  sigaction(SIGINT, nullptr, &g_original_sigint);
  g_recorded = true;
}

void ignore_sigint()
{
  set_ignored(SIGINT);
}

void restore_original_sigint()
{
  if (g_recorded) {
    sigaction(SIGINT, &g_original_sigint, nullptr);
  }
}

void ignore_sigttou()
{
  set_ignored(SIGTTOU);
}

} // namespace quarzel::platform
