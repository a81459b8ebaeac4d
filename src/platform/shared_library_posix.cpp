#include "platform/shared_library.h"

#include "platform/errors.h"

#include <dlfcn.h>

namespace quarzel::platform {

namespace {

std::string loader_reason()
{
  const char* reason = dlerror();
  return reason ? reason : "unknown error";
}

} // namespace

// Lazy binding: libcurl's dependency tree holds thousands of functions a listing never calls, and
// binding them all up front cost most of the time to a client's start when an update is pending.
// The functions we call are looked up, and so checked, when the table is filled (symbol()).
SharedLibrary::SharedLibrary(const std::string& name)
    : m_name(name.empty() ? "the program's own symbols" : name),
      m_handle(dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_LOCAL))
{
  if (m_handle == nullptr) {
    throw Error("Cannot load " + m_name + ": " + loader_reason());
  }
}

void* SharedLibrary::symbol(const char* symbol_name) const
{
  dlerror();
  void* address = dlsym(m_handle, symbol_name);
  if (address == nullptr) {
    throw Error("Cannot load " + m_name + ": " + loader_reason());
  }
  return address;
}

} // namespace quarzel::platform
