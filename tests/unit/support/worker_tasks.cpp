#include "support/worker_tasks.h"

#include "launcher/background_download.h"
#include "platform/process.h"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace quarzel::test {

namespace {

// Filled before main runs and only read afterwards.
std::map<std::string, WorkerTask>& registry()
{
  static std::map<std::string, WorkerTask> tasks;
  return tasks;
}

// The payload is the task's name, a newline, and the argument.
int run_payload(const std::string& payload)
{
  const std::size_t newline = payload.find('\n');
  const auto task = registry().find(payload.substr(0, newline));
  if (newline == std::string::npos || task == registry().end()) {
    std::fprintf(stderr, "no worker task for the payload \"%s\"\n", payload.c_str());
    return 125;
  }
  return task->second(payload.substr(newline + 1));
}

} // namespace

WorkerTaskRegistration::WorkerTaskRegistration(const char* name, WorkerTask task)
{
  registry().emplace(name, task);
}

platform::ProcessId start_worker_task(const std::string& name, const std::string& argument)
{
  if (!registry().contains(name)) {
    throw std::logic_error("no worker task is registered as " + name);
  }
  return platform::start_worker(name + "\n" + argument, &run_payload);
}

std::optional<int> run_worker_task_started_afresh()
{
  const auto payload = platform::take_worker_payload();
  if (!payload) {
    return std::nullopt;
  }
  // A payload that names no task of ours is the bootstrap's own background download, started by
  // the code under test: it is handed over as the bootstrap's main hands it over.
  const bool ours = registry().contains(payload->substr(0, payload->find('\n')));
  return platform::run_worker_task(ours ? run_payload : run_background_download, *payload);
}

} // namespace quarzel::test
