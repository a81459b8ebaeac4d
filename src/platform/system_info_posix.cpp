/*
 * Asks libc afresh at each call and caches nothing, so a change made through set_env or unset_env
 * shows in the next get_env, and a changed HOME in the next home_directory.
 */
#include "platform/system_info.h"

#include "platform/errors.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace quarzel::platform {

namespace {

utsname uname_or_throw()
{
  utsname info{};
  if (uname(&info) != 0) {
    throw Error("Cannot read the system's name (uname failed)");
  }
  return info;
}

} // namespace

std::string system_name()
{
  return uname_or_throw().sysname;
}

std::string machine_name()
{
  return uname_or_throw().machine;
}

std::filesystem::path home_directory()
{
  // An empty HOME names no directory: taken as it stands, it would put the store in whatever the
  // current directory happens to be.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  // The real user id picks the entry, not the effective one. A later lookup may overwrite the
  // entry, so the directory is copied out at once.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  throw Error("Cannot determine the home directory: HOME is not set (or empty) and the user has no entry");
}

std::optional<std::filesystem::path> system_options_file()
{
  // Given whether or not the file exists.
  return std::filesystem::path("/etc/quarzel/quarzel.cnf");
}

char path_list_separator()
{
  return ':';
}

std::optional<std::string> get_env(const char* name)
{
  // Copied, as a later set_env or unset_env may invalidate the pointer.
  if (const char* value = std::getenv(name)) {
    return std::string(value);
  }
  return std::nullopt;
}

void set_env(const char* name, const std::string& value)
{
  setenv(name, value.c_str(), 1);
}

std::int64_t current_process_id()
{
  return getpid();
}

std::optional<std::tm> local_time(std::int64_t epoch_seconds)
{
  const auto moment = static_cast<std::time_t>(epoch_seconds);
  std::tm local{};
  // With a 32-bit time_t, 2147483648 would typically wrap to -2147483648; the comparison catches
  // that. localtime_r fails when the year does not fit in tm_year.
  if (static_cast<std::int64_t>(moment) != epoch_seconds || localtime_r(&moment, &local) == nullptr) {
    return std::nullopt;
  }
  return local;
}

void unset_env(const char* name)
{
  unsetenv(name);
}

} // namespace quarzel::platform
