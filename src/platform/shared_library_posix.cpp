#include "platform/shared_library.h"

#include "common/errors.h"

#include <dlfcn.h>

namespace quarzel::platform {

namespace {

std::string loader_reason()
{
  const char* reason = dlerror();
  return reason ? reason : "unknown error";
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& name)
    : m_name(name), m_handle(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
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
