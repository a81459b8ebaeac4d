#include "platform/process.h"

#include "platform/default_signal_action.h"
#include "platform/errors.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#else
#include <chrono>
#include <thread>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

extern char** environ;

namespace quarzel::platform {

namespace {

// The spawn attributes, released on every way out.
class SpawnAttributes
{
public:
  SpawnAttributes()
  {
    posix_spawnattr_init(&m_attr);
    posix_spawn_file_actions_init(&m_actions);

    // The child starts with nothing blocked, whatever this process happens to block.
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&m_attr, &empty);

    // Interrupts as they are in this process at the call: the caller has just reinstated the
    // start-up disposition for the client. An ignored interrupt stays ignored through exec; any
    // other disposition becomes the default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler != SIG_IGN) {
      sigaddset(&defaults, SIGINT);
    }
    posix_spawnattr_setsigdefault(&m_attr, &defaults);

    // No POSIX_SPAWN_SETPGROUP: the child stays in our process group, so an interrupt typed at the
    // terminal reaches it.
    const int flags =
        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | close_descriptors_above_standard_ones();
    posix_spawnattr_setflags(&m_attr, static_cast<short>(flags));
  }
  ~SpawnAttributes()
  {
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* attr() const { return &m_attr; }
  const posix_spawn_file_actions_t* actions() const { return &m_actions; }

private:
  // The child gets standard input, output and error and no other descriptor. Ours are all
  // close-on-exec, but one inherited from whoever started us would otherwise pass on as well.
  // Returns the spawn flags this needs.
  int close_descriptors_above_standard_ones()
  {
#if defined(__APPLE__)
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addinherit_np(&m_actions, fd);
    }
    return POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    return 0;
#else
    return 0;
#endif
  }

  posix_spawnattr_t m_attr;
  posix_spawn_file_actions_t m_actions;
};

using SpawnFunction = int (*)(pid_t*,
                              const char*,
                              const posix_spawn_file_actions_t*,
                              const posix_spawnattr_t*,
                              char* const[],
                              char* const[]);

ProcessId spawn_with(SpawnFunction spawn, const std::string& program, const std::vector<std::string>& args)
{
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  SpawnAttributes spawn_attributes;
  pid_t pid = -1;
  // posix_spawn reports a failed exec (no permission, unknown format, not found) as its result, so
  // the failure is ours to report rather than a child that ends with 126 or 127.
  int result =
      spawn(&pid, program.c_str(), spawn_attributes.actions(), spawn_attributes.attr(), argv.data(), environ);
  if (result != 0) {
    throw Error("Failed to start " + program + ": " + std::strerror(result));
  }
  return pid;
}

// Waits until the process has ended but leaves it unreaped: until it is reaped, its id cannot be
// given to another process.
void wait_until_ended(ProcessId pid)
{
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      throw Error("Failed to wait for process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
  }
}

// In the worker: end when `parent` does. An exit handler of the parent terminates the worker on
// every ordinary way out, but a parent killed outright (SIGKILL, or a fatal signal that it does not
// catch) runs no handler, and a download left under init would go on holding the download lock.
void end_with_parent(pid_t parent)
{
#if defined(__linux__)
  // The kernel ties this to the thread that forked, which in a single-threaded bootstrap is the
  // whole process. SIGKILL: with the parent gone there is nothing left to finish in order. An unmarked
  // version directory and a lock that the kernel frees are what the next run heals anyway.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died between fork and prctl, and then no signal will come.
  if (getppid() != parent) {
    _exit(1);
  }
#else
  // No such request here: a thread watches for the worker being given to another parent. It
  // sleeps most of the time, so the worker outlives its parent by at most a second.
  std::thread([parent] {
    while (getppid() == parent) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    _exit(1);
  }).detach();
#endif
}

// In the worker: a termination request is how its parent stops it, so one that was ignored or
// blocked when the parent started must not be here.
void make_terminable()
{
  restore_default_action(SIGTERM);
}

} // namespace

ProcessId spawn_process(const std::string& program, const std::vector<std::string>& args)
{
  return spawn_with(posix_spawn, program, args);
}

ProcessId spawn_process_search_path(const std::string& program, const std::vector<std::string>& args)
{
  return spawn_with(posix_spawnp, program, args);
}

int wait_process(ProcessId pid)
{
  int status = 0;
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    if (errno != EINTR) {
      throw Error("Failed to wait for process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
  }
  if (WIFSIGNALED(status)) {
    return 256 - WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

int wait_process_forwarding(ProcessId pid, TerminationForwarding& forwarding)
{
  forwarding.forward_to(pid);
  wait_until_ended(pid);
  forwarding.stop();
  return wait_process(pid);
}

ProcessId start_worker(const std::string& payload, WorkerEntry entry)
{
  // Whatever sits in the standard streams' buffers now would otherwise be written twice, once by
  // each process. (Callers flush their own buffers, such as the log's, first.)
  std::fflush(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    throw Error(std::string("Failed to start a worker process: ") + std::strerror(errno));
  }
  if (pid > 0) {
    return pid;
  }

  // The worker. It must never return into the caller's code, nor run the exit handlers or
  // destructors of the process it was copied from: they belong to the bootstrap.
  end_with_parent(parent);
  make_terminable();
  const int status = run_worker_task(entry, payload);
  std::fflush(nullptr);
  _exit(status);
}

bool is_running(ProcessId pid)
{
  // Only our own children can be asked; a process that has ended is reaped here, so its id
  // cannot be recycled while we still hold it.
  int status = 0;
  pid_t result;
  do {
    result = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

void terminate_process(ProcessId pid)
{
  kill(static_cast<pid_t>(pid), SIGTERM);
}

std::optional<std::string> take_worker_payload()
{
  // Workers are forks here: they run their entry where start_worker forked them.
  return std::nullopt;
}

std::vector<std::string> command_line_arguments(int argc, char** argv)
{
  return std::vector<std::string>(argv, argv + argc);
}

} // namespace quarzel::platform
