#pragma once

#include "platform/process_id.h"
#include "platform/signals.h"

#include <optional>
#include <string>
#include <vector>

namespace quarzel::platform {

// Starts `program` with `args` (args[0] is argument zero) inheriting standard input, output and
// error, the environment and the current directory, and no other open file, in this process
// group. The interrupt disposition is the one in force in this process at the call. Throws Error
// with the system's reason when the program cannot be started (including exec failures).
ProcessId spawn_process(const std::string& program, const std::vector<std::string>& args);
// Same, but `program` is looked up on the command search path.
ProcessId spawn_process_search_path(const std::string& program, const std::vector<std::string>& args);

// Waits for the process to end, through interrupted waits. Returns its exit status; a process
// ended by signal N gives 256 - N; on Windows the exit code as it is.
int wait_process(ProcessId pid);
// Same, and meanwhile passes on to it the termination requests that `forwarding` has held back or
// receives. Forwarding stops while the ended process is still unreaped, so that no request can
// reach another process that is given its id afterwards.
int wait_process_forwarding(ProcessId pid, TerminationForwarding& forwarding);

// The task of a worker process: a plain function of its payload, holding no state of its caller,
// so that a fresh start of the executable can run it as well as a copy of this process.
using WorkerEntry = int (*)(const std::string& payload);

// Runs `entry(payload)` (which flushes what it buffers before it returns; the caller flushes its own
// buffers before the call) in a separate worker process that ends with the task's status once it
// returns or throws; the worker never returns to the caller's code. On POSIX the worker is a fork
// of this process. On Windows it is a fresh start of this executable that receives `payload`
// through an inherited pipe (never on its command line); its main must hand the payload from
// take_worker_payload() to the same entry. The worker ends with this process, even when this
// process is killed. Returns the worker's id.
ProcessId start_worker(const std::string& payload, WorkerEntry entry);
// In a process that start_worker started afresh: the payload it was given (read once). Nothing
// in any other process, and always nothing where workers are forks.
std::optional<std::string> take_worker_payload();
// Runs a worker's task as a worker ends with it: the task's status, or 1 with the failure on the
// error stream when it throws.
int run_worker_task(WorkerEntry entry, const std::string& payload);

// True while the process has not ended (it is reaped when it has).
bool is_running(ProcessId pid);
// Asks the process to terminate (SIGTERM; on Windows it is ended with status 241, as SIGTERM's
// 256 - 15), without waiting.
void terminate_process(ProcessId pid);

// The background download that must not outlive this process: registered here so that the
// end-of-process action can terminate it and wait for it.
void register_background_process(ProcessId pid);
// Terminates the registered background process if it still runs, and waits for it.
void terminate_and_wait_background_process();

// The program's arguments as UTF-8 text, argument zero first: `argv` on POSIX, the wide command
// line on Windows (where `argv` is in the legacy code page).
std::vector<std::string> command_line_arguments(int argc, char** argv);

} // namespace quarzel::platform
