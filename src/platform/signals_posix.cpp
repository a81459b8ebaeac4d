#include "platform/signals.h"

#include "platform/default_signal_action.h"

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

namespace quarzel::platform {

void restore_default_action(int signal_number)
{
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

namespace {

// The interrupt disposition the bootstrap started with: recorded once, at the first call of the start-up
// sequence, before the bootstrap ignores interrupts. Part of the start-up state, never changed afterwards.
struct sigaction g_original_sigint;
bool g_recorded = false;

// The termination requests a supervisor, a closed terminal or a job scheduler sends. Interrupts are
// not among them: the terminal delivers those to the client itself.
constexpr std::array<int, 3> k_forwarded_signals = {SIGTERM, SIGHUP, SIGQUIT};

// The child that termination requests are passed on to, 0 for none. A signal handler can reach
// nothing but global state; sig_atomic_t makes each read and write of it whole.
volatile sig_atomic_t g_forward_to = 0;

static_assert(sizeof(sig_atomic_t) >= sizeof(pid_t), "a process id fits in sig_atomic_t");

// Set by the interrupt handler of the one InterruptNotice alive. A lock-free atomic is the one kind
// of object besides sig_atomic_t that a handler may write.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag can be set from a handler");

extern "C" void note_interrupt(int /*signal_number*/)
{
  g_interrupted.store(true);
}

// Runs in signal context: only async-signal-safe calls, errno left as it was.
extern "C" void forward_signal(int signal_number)
{
  const int saved_errno = errno;
  const pid_t pid = static_cast<pid_t>(g_forward_to);
  if (pid > 0) {
    kill(pid, signal_number);
  }
  errno = saved_errno;
}

bool is_ignored(const struct sigaction& action)
{
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void set_ignored(int signal_number)
{
  struct sigaction ignore
  {
  };
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

// The termination requests that CleanupOnTermination answers: those that end a run from outside
// without asking the user (a supervisor, a closed terminal). SIGQUIT asks for a core dump of the
// process as it is, and an interrupt is the user's own, handled where the bootstrap handles it.
constexpr std::array<int, 2> k_cleaned_up_signals = {SIGTERM, SIGHUP};

// Ends the process as `signal_number`'s default action does, from the thread that calls it.
[[noreturn]] void end_by_default(int signal_number)
{
  restore_default_action(signal_number);
  raise(signal_number);
  _exit(128 + signal_number); // not reached: the default action of each of them ends the process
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

InterruptNotice::InterruptNotice()
{
  g_interrupted.store(false);
  // Whoever started us without interrupts (nohup, a job started in the background) meant it.
  if (g_recorded && is_ignored(g_original_sigint)) {
    return;
  }
  struct sigaction note = {};
  note.sa_handler = note_interrupt;
  sigemptyset(&note.sa_mask);
  // Restarted: a read or write that the interrupt cut short is not a failure of its own; the work
  // stops where it looks at the flag.
  note.sa_flags = SA_RESTART;
  sigaction(SIGINT, &note, nullptr);
}

InterruptNotice::~InterruptNotice()
{
  ignore_sigint();
}

const std::atomic<bool>& InterruptNotice::flag() const
{
  return g_interrupted;
}

struct TerminationForwarding::Saved
{
  // The requests this object handles: neither ignored nor blocked when it was made.
  sigset_t held;
  std::array<struct sigaction, k_forwarded_signals.size()> previous;
};

TerminationForwarding::TerminationForwarding() : m_saved(std::make_unique<Saved>())
{
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigemptyset(&m_saved->held);
  for (std::size_t i = 0; i < k_forwarded_signals.size(); ++i) {
    const int signal_number = k_forwarded_signals[i];
    sigaction(signal_number, nullptr, &m_saved->previous[i]);
    // An ignored request (nohup, a supervisor's choice) stays ignored, and the child inherits it
    // so. One that whoever started us blocks is not ours to take either.
    if (!is_ignored(m_saved->previous[i]) && sigismember(&blocked, signal_number) == 0) {
      sigaddset(&m_saved->held, signal_number);
    }
  }

  // Blocked before the handler goes in and before the spawn: a request that arrives before the
  // child's id is known waits, pending, instead of ending us with the client orphaned. The child
  // starts with an empty mask and, through exec, with the default action for what we catch.
  pthread_sigmask(SIG_BLOCK, &m_saved->held, nullptr);
  struct sigaction forward = {};
  forward.sa_handler = forward_signal;
  forward.sa_mask = m_saved->held;
  forward.sa_flags = SA_RESTART;
  for (const int signal_number : k_forwarded_signals) {
    if (sigismember(&m_saved->held, signal_number) == 1) {
      sigaction(signal_number, &forward, nullptr);
    }
  }
}

TerminationForwarding::~TerminationForwarding()
{
  stop();
  pthread_sigmask(SIG_BLOCK, &m_saved->held, nullptr);
  for (std::size_t i = 0; i < k_forwarded_signals.size(); ++i) {
    if (sigismember(&m_saved->held, k_forwarded_signals[i]) == 1) {
      sigaction(k_forwarded_signals[i], &m_saved->previous[i], nullptr);
    }
  }
  // A request still held here (the child was never started) meets the disposition it would have
  // met without us: it is ours now.
  pthread_sigmask(SIG_UNBLOCK, &m_saved->held, nullptr);
}

void TerminationForwarding::forward_to(ProcessId pid)
{
  g_forward_to = static_cast<sig_atomic_t>(pid);
  pthread_sigmask(SIG_UNBLOCK, &m_saved->held, nullptr);
}

void TerminationForwarding::stop()
{
  g_forward_to = 0;
}

struct CleanupOnTermination::State
{
  std::function<void()> clean_up;
  sigset_t handled;
  int wake_signal = 0; // one of `handled`, sent to the watcher to end it; 0 when nothing is handled
  std::atomic<bool> ending{false};
  std::thread watcher;
};

CleanupOnTermination::CleanupOnTermination(std::function<void()> clean_up)
    : m_state(std::make_unique<State>())
{
  m_state->clean_up = std::move(clean_up);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  sigemptyset(&m_state->handled);
  for (const int signal_number : k_cleaned_up_signals) {
    struct sigaction current = {};
    sigaction(signal_number, nullptr, &current);
    if (!is_ignored(current) && sigismember(&blocked, signal_number) == 0) {
      sigaddset(&m_state->handled, signal_number);
      m_state->wake_signal = signal_number;
    }
  }
  if (m_state->wake_signal == 0) {
    return;
  }
  // A handler could do nothing but async-signal-safe calls, which cannot find the files to remove.
  // Blocked here, the requests wait for the watcher, which takes them with sigwait and may do
  // anything. Threads started from here on (a resolver's among them) inherit the mask.
  pthread_sigmask(SIG_BLOCK, &m_state->handled, nullptr);
  m_state->watcher = std::thread([state = m_state.get()] {
    int signal_number = 0;
    while (sigwait(&state->handled, &signal_number) != 0) {
    }
    if (state->ending) {
      return;
    }
    state->clean_up();
    end_by_default(signal_number);
  });
}

CleanupOnTermination::~CleanupOnTermination()
{
  if (!m_state->watcher.joinable()) {
    return;
  }
  m_state->ending = true;
  pthread_kill(m_state->watcher.native_handle(), m_state->wake_signal);
  m_state->watcher.join();
  // A request that came meanwhile and is still pending now meets its default action.
  pthread_sigmask(SIG_UNBLOCK, &m_state->handled, nullptr);
}

} // namespace quarzel::platform
