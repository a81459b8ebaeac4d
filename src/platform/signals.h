#pragma once

#include "platform/process_id.h"

#include <atomic>
#include <functional>
#include <memory>

namespace quarzel::platform {

// Records the interrupt disposition in force now, so that the client can be started with the one
// the bootstrap was started with. Only the first call records.
void record_original_sigint();
// Ignores interrupts (SIGINT) in this process.
void ignore_sigint();
// Reinstates the disposition recorded by record_original_sigint().
void restore_original_sigint();
// Ignores SIGTTOU (no effect where the signal does not exist).
void ignore_sigttou();

// While it lives, an interrupt (SIGINT; on Windows Ctrl+C) is no longer ignored: it sets a flag, so
// that the work the user waits for can see it and stop. Made once start-up is done, for the time
// before a client runs: the client's start ignores interrupts again (restore_original_sigint, then
// ignore_sigint), and so does destruction. An interrupt ignored when the bootstrap started stays
// ignored (where the system records it: not on Windows). Only one may exist at a time.
class InterruptNotice
{
public:
  InterruptNotice();
  ~InterruptNotice();
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;

  // Set once an interrupt has arrived since this was made. The handler sets it from signal context
  // (or, on Windows, from a thread of its own): reading it is all a caller may do.
  const std::atomic<bool>& flag() const;
};

// Passes the termination requests that reach this process (SIGTERM, SIGHUP, SIGQUIT; never
// interrupts) on to one child while it runs. Made just before the child is spawned: from then on
// those requests are held back, so that one arriving before `forward_to` neither ends this process
// nor is lost. A request ignored when it is made stays ignored, here and in the child. Only one may
// exist at a time. Destruction reinstates the dispositions and the signal mask in force before.
class TerminationForwarding
{
public:
  TerminationForwarding();
  ~TerminationForwarding();
  TerminationForwarding(const TerminationForwarding&) = delete;
  TerminationForwarding& operator=(const TerminationForwarding&) = delete;

  // Passes requests on to `pid` from now on, the held-back ones first.
  void forward_to(ProcessId pid);
  // Passes nothing more on; requests that arrive until destruction are dropped.
  void stop();

private:
  struct Saved;
  std::unique_ptr<Saved> m_saved;
};

// While it lives, a termination request that reaches this process (SIGTERM, SIGHUP; on Windows
// Ctrl+Break, the console closed, the user logging off or the system shutting down) first runs
// `clean_up` and then ends the process, as the request's default action does. A request ignored
// when this is made stays ignored. `clean_up` runs on a thread of its own while the rest of the
// process goes on, so it must be safe at any moment (removing files by their paths is); it must
// not throw. Only one may exist at a time. A request that arrives just as this ends may end the
// process without `clean_up`, or be dropped.
class CleanupOnTermination
{
public:
  explicit CleanupOnTermination(std::function<void()> clean_up);
  ~CleanupOnTermination();
  CleanupOnTermination(const CleanupOnTermination&) = delete;
  CleanupOnTermination& operator=(const CleanupOnTermination&) = delete;

private:
  struct State;
  std::unique_ptr<State> m_state;
};

} // namespace quarzel::platform
