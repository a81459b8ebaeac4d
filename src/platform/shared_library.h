#pragma once

#include <string>

namespace quarzel::platform {

// A shared library loaded at run time, private to its user (its symbols do not join the global
// namespace). It stays loaded for the rest of the process: the libraries we load hold global state
// and registered handlers that must outlive any handle we give out.
class SharedLibrary
{
public:
  // Loads the library by file name (searched as the dynamic loader searches); its functions are
  // bound on first call. Throws Error("Cannot load <name>: <loader's reason>") when it cannot.
  // An empty name stands for the program itself, for a build that links the library in: its
  // symbols are then the program's own (which exports them).
  explicit SharedLibrary(const std::string& name);

  // The address of a symbol (a function or a variable) of the library. Throws Error("Cannot load
  // <name>: <loader's reason>") when the library has no such symbol.
  void* symbol(const char* symbol_name) const;

  // Fills a typed pointer (to a function or a variable) with the symbol's address; throws as
  // symbol() does.
  template <typename Pointer> void bind(Pointer& slot, const char* symbol_name) const
  {
    slot = reinterpret_cast<Pointer>(symbol(symbol_name));
  }

private:
  std::string m_name;
  void* m_handle;
};

} // namespace quarzel::platform
