#pragma once

#include "platform/process.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quarzel::test {

// Runs `task`, which may use anything of this process, in a worker that is a copy of this process.
// The task's address travels as the payload, which only a copy of this process can follow: the
// tests that use this are about fork-made workers and hold on POSIX only.
inline platform::ProcessId start_forked_task(const std::function<int()>& task)
{
  return platform::start_worker(
      std::to_string(reinterpret_cast<std::uintptr_t>(&task)), [](const std::string& payload) {
        return (*reinterpret_cast<const std::function<int()>*>(std::stoull(payload)))();
      });
}

} // namespace quarzel::test
