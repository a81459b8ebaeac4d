// The client that the Windows end-to-end tests package, sign and have the bootstrap run: it says
// which version it is (the name of its directory), records what it was given, and exits with the
// status it is told to.
//
// TEST_CLIENT_RECORD, when set, is the path prefix of what it records: <record>.version and
// <record>.args (its arguments after argument zero, UTF-8, each followed by a NUL byte).
// TEST_CLIENT_WAIT_FOR names a path it waits for, at most 30 s, before it exits (a background
// download finishing beside it). TEST_CLIENT_STATUS is its exit status (default 0).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
  const int size = WideCharToMultiByte(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring variable(const wchar_t* name)
{
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

} // namespace

int main()
{
  wchar_t own_path[32768];
  GetModuleFileNameW(nullptr, own_path, 32768);
  const std::string version = utf8(std::filesystem::path(own_path).parent_path().filename().native());

  const std::wstring record = variable(L"TEST_CLIENT_RECORD");
  if (!record.empty()) {
    std::ofstream(std::filesystem::path(record + L".version"), std::ios::binary) << version << "\n";
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::ofstream recorded(std::filesystem::path(record + L".args"), std::ios::binary);
    for (int i = 1; i < count; ++i) {
      recorded << utf8(args[i]) << '\0';
    }
    LocalFree(args);
  }
  std::printf("client %s ran\n", version.c_str());
  std::fflush(stdout);
  const std::wstring wait_for = variable(L"TEST_CLIENT_WAIT_FOR");
  for (int i = 0; !wait_for.empty() && i < 300 && !std::filesystem::exists(std::filesystem::path(wait_for));
       ++i) {
    Sleep(100);
  }
  const std::wstring status = variable(L"TEST_CLIENT_STATUS");
  return status.empty() ? 0 : std::wcstol(status.c_str(), nullptr, 10);
}
