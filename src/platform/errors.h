#pragma once

#include <stdexcept>
#include <string>

namespace quarzel {

// A failure that ends the run: it travels to the catch-all in run(), which prints its text in
// red and ends with status 1.
class Error : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// A request to end a worker process with a status from deep inside its task. It is not a failure:
// the worker's entry (run_worker_task) takes it, after destructors (locks, buffers) have run. The
// bootstrap's own run returns its status instead.
class ExitRequest
{
public:
  explicit ExitRequest(int status) : m_status(status) {}
  int status() const { return m_status; }

private:
  int m_status;
};

} // namespace quarzel
