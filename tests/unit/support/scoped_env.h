#pragma once

#include "platform/system_info.h"

#include <optional>
#include <string>

namespace quarzel::test {

// Sets (or, with nullptr, unsets) an environment variable for one scope. The program reads its
// environment into the settings that compute_settings() makes: a test computes its own under it.
class ScopedEnv
{
public:
  ScopedEnv(const char* name, const char* value) : m_name(name), m_old(platform::get_env(name))
  {
    if (value) {
      platform::set_env(name, value);
    } else {
      platform::unset_env(name);
    }
  }
  ~ScopedEnv()
  {
    if (m_old) {
      platform::set_env(m_name, *m_old);
    } else {
      platform::unset_env(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* m_name;
  std::optional<std::string> m_old;
};

} // namespace quarzel::test
