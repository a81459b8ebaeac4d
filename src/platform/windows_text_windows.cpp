/*
 * Converts text between UTF-8 and UTF-16 with two calls each way: the first measures, the second
 * fills a string of exactly that length.
 */
#include "platform/windows_text.h"

#include <windows.h>

namespace quarzel::platform::windows {

std::wstring to_wide(std::string_view text)
{
  // Windows' conversion calls reject a length of zero, so empty text returns before them.
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text)
{
  if (text.empty()) {
    return {};
  }
  const int size = static_cast<int>(text.size());
  // The explicit input size keeps a terminating null out of the count.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::error_code last_error()
{
  return {static_cast<int>(GetLastError()), std::system_category()};
}

} // namespace quarzel::platform::windows
