#include "platform/signals.h"

#include <windows.h>

#include <atomic>

namespace quarzel::platform {

// Windows has no signal dispositions to record. Ctrl+C and Ctrl+Break reach every process of the
// console; a process ignores Ctrl+C when it has asked to, and a process it starts inherits that
// choice. Ignoring it before start-up ends and taking it back around the client's start gives
// the same flow as SIGINT on POSIX: the client starts with Ctrl+C handled the default way.

void record_original_sigint() {}

void ignore_sigint()
{
  SetConsoleCtrlHandler(nullptr, TRUE);
}

void restore_original_sigint()
{
  SetConsoleCtrlHandler(nullptr, FALSE);
}

void ignore_sigttou() {}

namespace {

// Set by the console handler of the one InterruptNotice alive, which Windows calls on a thread of
// its own.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI note_interrupt(DWORD event)
{
  if (event != CTRL_C_EVENT) {
    return FALSE; // the next handler's: a termination request, say
  }
  g_interrupted.store(true);
  return TRUE;
}

} // namespace

InterruptNotice::InterruptNotice()
{
  g_interrupted.store(false);
  SetConsoleCtrlHandler(note_interrupt, TRUE);
  // While Ctrl+C is ignored, no handler hears of it.
  SetConsoleCtrlHandler(nullptr, FALSE);
}

InterruptNotice::~InterruptNotice()
{
  ignore_sigint();
  SetConsoleCtrlHandler(note_interrupt, FALSE);
}

const std::atomic<bool>& InterruptNotice::flag() const
{
  return g_interrupted;
}

// Windows sends no termination requests to pass on: closing the console or ending the session
// reaches every process attached to it, the client included, and a job or TerminateProcess ends
// a process without asking it.
struct TerminationForwarding::Saved
{
};

TerminationForwarding::TerminationForwarding() = default;
TerminationForwarding::~TerminationForwarding() = default;
void TerminationForwarding::forward_to(ProcessId /*pid*/) {}
void TerminationForwarding::stop() {}

namespace {

// The clean-up of the one CleanupOnTermination alive: a console control handler can reach nothing
// else. Windows calls the handler on a thread of its own.
std::atomic<const std::function<void()>*> g_clean_up{nullptr};

BOOL WINAPI clean_up_on_console_event(DWORD event)
{
  switch (event) {
  case CTRL_BREAK_EVENT:
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    if (const auto* clean_up = g_clean_up.load()) {
      (*clean_up)();
    }
    break;
  default:
    break;
  }
  // Not handled: the next handler, in the end the default one, ends the process.
  return FALSE;
}

} // namespace

struct CleanupOnTermination::State
{
  std::function<void()> clean_up;
};

CleanupOnTermination::CleanupOnTermination(std::function<void()> clean_up)
    : m_state(std::make_unique<State>())
{
  m_state->clean_up = std::move(clean_up);
  g_clean_up = &m_state->clean_up;
  SetConsoleCtrlHandler(clean_up_on_console_event, TRUE);
}

CleanupOnTermination::~CleanupOnTermination()
{
  SetConsoleCtrlHandler(clean_up_on_console_event, FALSE);
  g_clean_up = nullptr;
}

} // namespace quarzel::platform
