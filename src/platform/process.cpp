#include "platform/process.h"

#include "platform/errors.h"

#include <cstdio>
#include <exception>

namespace quarzel::platform {

namespace {

// The one piece of process state outside the settings. The end-of-process action runs from an
// exit handler, far from the launch strategy that started the background download, and must still
// terminate that download and wait for it, so that it never outlives the bootstrap.
std::optional<ProcessId> g_background_process;

} // namespace

int run_worker_task(WorkerEntry entry, const std::string& payload)
{
  try {
    return entry(payload);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "The worker process failed.\n");
  }
  return 1;
}

void register_background_process(ProcessId pid)
{
  g_background_process = pid;
}

void terminate_and_wait_background_process()
{
  if (!g_background_process) {
    return;
  }
  const ProcessId pid = *g_background_process;
  g_background_process.reset();
  if (!is_running(pid)) {
    return;
  }
  terminate_process(pid);
  try {
    wait_process(pid);
  } catch (const Error&) {
    // Already reaped elsewhere: nothing is left to wait for.
  }
}

} // namespace quarzel::platform
