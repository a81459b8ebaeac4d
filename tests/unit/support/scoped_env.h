#pragma once

#include "common/settings.h"
#include "platform/system_info.h"

#include <optional>
#include <string>

namespace quarzel::test {

// Sets (or, with nullptr, unsets) an environment variable for one scope. The program reads its
// environment once, into the settings: they are computed afresh on the way in and on the way out.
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
    install_settings(compute_settings());
  }
  ~ScopedEnv()
  {
    if (m_old) {
      platform::set_env(m_name, *m_old);
    } else {
      platform::unset_env(m_name);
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
