#include "platform/system_info.h"

#include "platform/errors.h"
#include "platform/windows_text.h"

#include <windows.h>

namespace quarzel::platform {

namespace {

// The final path of an open file: links and junctions on the way resolved.
std::optional<std::filesystem::path> final_path(const std::wstring& path)
{
  HANDLE file = CreateFileW(path.c_str(),
                            0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr,
                            OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  if (length >= resolved.size()) {
    resolved.resize(length);
    length = GetFinalPathNameByHandleW(file, resolved.data(), static_cast<DWORD>(resolved.size()), 0);
  }
  CloseHandle(file);
  if (length == 0 || length >= resolved.size()) {
    return std::nullopt;
  }
  resolved.resize(length);
  // The final path comes in the \\?\ form; the plain form is the one users and messages know.
  constexpr std::wstring_view unc_prefix = L"\\\\?\\UNC\\";
  constexpr std::wstring_view long_prefix = L"\\\\?\\";
  if (resolved.starts_with(unc_prefix)) {
    resolved.replace(0, unc_prefix.size(), L"\\\\");
  } else if (resolved.starts_with(long_prefix)) {
    resolved.erase(0, long_prefix.size());
  }
  return std::filesystem::path(resolved);
}

} // namespace

std::string system_name()
{
  return "Windows";
}

std::string machine_name()
{
  // The names Windows itself reports (PROCESSOR_ARCHITECTURE) for the processor, not for this
  // process, which may run emulated.
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
  case PROCESSOR_ARCHITECTURE_AMD64:
    return "AMD64";
  case PROCESSOR_ARCHITECTURE_ARM64:
    return "ARM64";
  case PROCESSOR_ARCHITECTURE_INTEL:
    return "x86";
  case PROCESSOR_ARCHITECTURE_ARM:
    return "ARM";
  default:
    return "unknown";
  }
}

std::filesystem::path home_directory()
{
  // As on other systems, an empty value names no directory and counts as unset.
  if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) {
    return std::filesystem::path(windows::to_wide(*profile));
  }
  throw Error("Cannot determine the home directory: USERPROFILE is not set (or empty)");
}

std::filesystem::path executable_path()
{
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw Error("Cannot determine the executable's path: " + windows::last_error().message());
    }
    // A full buffer means the name was cut short.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return final_path(path).value_or(std::filesystem::path(path));
}

std::optional<std::filesystem::path> system_options_file()
{
  // Machine-wide options live in the package root, which only administrators can write here.
  return std::nullopt;
}

char path_list_separator()
{
  return ';';
}

std::optional<std::string> get_env(const char* name)
{
  const std::wstring wide_name = windows::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "not defined" and "defined and empty".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return windows::to_utf8(value);
    }
    value.resize(length); // the size needed, with its terminating null
  }
}

void set_env(const char* name, const std::string& value)
{
  SetEnvironmentVariableW(windows::to_wide(name).c_str(), windows::to_wide(value).c_str());
}

std::int64_t current_process_id()
{
  return GetCurrentProcessId();
}

std::optional<std::tm> local_time(std::int64_t epoch_seconds)
{
  // localtime_s refuses moments before 1970 and after 3000.
  const auto moment = static_cast<std::time_t>(epoch_seconds);
  std::tm local{};
  if (static_cast<std::int64_t>(moment) != epoch_seconds || localtime_s(&local, &moment) != 0) {
    return std::nullopt;
  }
  return local;
}

void unset_env(const char* name)
{
  SetEnvironmentVariableW(windows::to_wide(name).c_str(), nullptr);
}

} // namespace quarzel::platform
