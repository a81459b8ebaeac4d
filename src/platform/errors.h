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

} // namespace quarzel
