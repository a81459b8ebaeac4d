#pragma once

#include "platform/process_id.h"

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

} // namespace quarzel::platform
