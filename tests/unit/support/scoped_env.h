#pragma once

#include "common/settings.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace quarzel::test {

// Sets (or, with nullptr, unsets) an environment variable for one scope. The program reads its
// environment once, into the settings: they are computed afresh on the way in and on the way out.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const char* value) : m_name(name)
  {
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    install_settings(compute_settings());
  }
  ~ScopedEnv()
  {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
    install_settings(compute_settings());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* m_name;
  std::optional<std::string> m_old;
};

} // namespace quarzel::test
