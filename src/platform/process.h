#pragma once

#include "platform/process_id.h"
#include "platform/signals.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarzel::platform {

// Starts `program` with `args` (args[0] is argument zero) inheriting standard input, output and
// error, the environment and the current directory, in this process group. The interrupt
// disposition is the one in force in this process at the call. Throws Error with the system's
// reason when the program cannot be started (including exec failures).
ProcessId spawn_process(const std::string& program, const std::vector<std::string>& args);
// Same, but `program` is looked up on the command search path.
ProcessId spawn_process_search_path(const std::string& program, const std::vector<std::string>& args);

// Waits for the process to end, through interrupted waits. Returns its exit status; a process
// ended by signal N gives 256 - N.
int wait_process(ProcessId pid);
// Same, and meanwhile passes on to it the termination requests that `forwarding` has held back or
// receives. Forwarding stops while the ended process is still unreaped, so that no request can
// reach another process that is given its id afterwards.
int wait_process_forwarding(ProcessId pid, TerminationForwarding& forwarding);

// Runs `task` in a separate worker process (fork on POSIX) that ends with _exit once the task
// returns or throws; the worker never returns to the caller's code. The worker ends with this
// process, even when this one is killed outright; it can be terminated even where termination
// requests were ignored when this process started. Returns the worker's id.
ProcessId start_worker(const std::function<int()>& task);
// True while the process has not ended (it is reaped when it has).
bool is_running(ProcessId pid);
// Asks the process to terminate (SIGTERM), without waiting.
void terminate_process(ProcessId pid);

// The background download that must not outlive this process: registered here so that the
// end-of-process action can terminate it and wait for it.
void register_background_process(ProcessId pid);
std::optional<ProcessId> registered_background_process();
// Terminates the registered background process if it still runs, and waits for it.
void terminate_and_wait_background_process();

} // namespace quarzel::platform
