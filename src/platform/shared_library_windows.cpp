#include "platform/shared_library.h"

#include "platform/errors.h"
#include "platform/windows_text.h"

#include <windows.h>

namespace quarzel::platform {

namespace {

std::string loader_reason()
{
  return windows::last_error().message();
}

} // namespace

// A DLL's names are its own: nothing joins a global namespace, as RTLD_LOCAL asks on POSIX.
// The usual search (this executable's directory, the system directories, PATH) finds the DLLs an
// installation ships beside the executable or puts on PATH; the current directory, where anyone
// could have left a DLL of that name, is taken out of it first.
SharedLibrary::SharedLibrary(const std::string& name)
    : m_name(name.empty() ? "the program's own symbols" : name)
{
  if (name.empty()) {
    m_handle = GetModuleHandleW(nullptr);
    return;
  }
  SetDllDirectoryW(L"");
  m_handle = LoadLibraryW(windows::to_wide(name).c_str());
  if (m_handle == nullptr) {
    throw Error("Cannot load " + m_name + ": " + loader_reason());
  }
}

void* SharedLibrary::symbol(const char* symbol_name) const
{
  FARPROC address = GetProcAddress(static_cast<HMODULE>(m_handle), symbol_name);
  if (address == nullptr) {
    throw Error("Cannot load " + m_name + ": " + symbol_name + ": " + loader_reason());
  }
  return reinterpret_cast<void*>(address);
}

} // namespace quarzel::platform
