#include "platform/terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace quarzel::platform {

namespace {

HANDLE handle_of(Stream stream)
{
  switch (stream) {
  case Stream::input:
    return GetStdHandle(STD_INPUT_HANDLE);
  case Stream::output:
    return GetStdHandle(STD_OUTPUT_HANDLE);
  case Stream::error:
    return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

} // namespace

bool is_terminal(Stream stream)
{
  // A console answers GetConsoleMode; a file, a pipe or the null device does not. (_isatty says
  // yes to the null device, and answers 64 rather than 1 under some run-times.)
  DWORD mode = 0;
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

bool supports_colour(Stream stream)
{
  const HANDLE console = handle_of(stream);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) {
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
    return true;
  }
  // Consoles older than Windows 10 refuse the mode; they would print the codes as text.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<int> terminal_columns(Stream stream)
{
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) {
    return std::nullopt;
  }
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) {
    return std::nullopt;
  }
  return columns;
}

// A console sends no notice of a resize that a program reading no input would see: the width is
// asked again before every redraw, which costs one call.
TerminalResizeWatch::TerminalResizeWatch() = default;

TerminalResizeWatch::~TerminalResizeWatch() = default;

bool TerminalResizeWatch::resized()
{
  return true;
}

void redirect_stderr_to_null()
{
  std::fflush(stderr);
  // The null device's descriptor stays open: descriptor 2 and the standard error handle now refer
  // to it.
  const int null_fd = _open("NUL", _O_RDWR | _O_NOINHERIT);
  if (null_fd < 0) {
    return;
  }
  if (_dup2(null_fd, 2) == 0) {
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  }
}

} // namespace quarzel::platform
