#pragma once

#include "platform/process_id.h"

#include <optional>
#include <string>

namespace quarzel::test {

// A task that a test runs in another process: a plain function of a text argument, so that a fresh
// start of the test executable (a worker on Windows) can run it as well as a fork (POSIX).
using WorkerTask = int (*)(const std::string& argument);

// Registers `task` under `name`; made by a namespace-scope object, before main runs.
struct WorkerTaskRegistration
{
  WorkerTaskRegistration(const char* name, WorkerTask task);
};

// Runs the task registered as `name` with `argument` in another process; returns its id. The
// process ends with the task's status.
platform::ProcessId start_worker_task(const std::string& name, const std::string& argument);

// In the test executable's main: when this process was started afresh for a task (or for the
// bootstrap's background download), runs it and gives its status; otherwise nothing.
std::optional<int> run_worker_task_started_afresh();

} // namespace quarzel::test
