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
  // A failure whose cause and remedy go on a line of their own (a "Hint: ..." line), before its text.
  Error(const std::string& what, std::string cause) : std::runtime_error(what), m_cause(std::move(cause)) {}

  const std::string& cause() const { return m_cause; }

private:
  std::string m_cause;
};

} // namespace quarzel
