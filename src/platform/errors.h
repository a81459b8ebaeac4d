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

// A request to end the process with a status. It is not a failure: the catch-all lets it pass,
// so that destructors (locks, buffers) run before the process ends.
class ExitRequest
{
public:
  explicit ExitRequest(int status) : m_status(status) {}
  int status() const { return m_status; }

private:
  int m_status;
};

} // namespace quarzel
