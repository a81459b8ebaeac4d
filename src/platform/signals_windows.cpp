#include "platform/signals.h"

#include <windows.h>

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

} // namespace quarzel::platform
