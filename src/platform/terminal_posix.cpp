#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace quarzel::platform {

namespace {

int descriptor(Stream stream)
{
  switch (stream) {
  case Stream::input:
    return STDIN_FILENO;
  case Stream::output:
    return STDOUT_FILENO;
  case Stream::error:
    return STDERR_FILENO;
  }
  return STDERR_FILENO;
}

// Set by the handler of SIGWINCH, read and reset by TerminalResizeWatch::resized(): a signal
// handler has no other place to leave its notice.
volatile sig_atomic_t g_resized = 0;
struct sigaction g_previous_winch;

void note_resize(int)
{
  g_resized = 1;
}

} // namespace

bool is_terminal(Stream stream)
{
  return isatty(descriptor(stream)) == 1;
}

bool supports_colour(Stream stream)
{
  return is_terminal(stream);
}

std::optional<int> terminal_columns(Stream stream)
{
  struct winsize size = {};
  if (ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return static_cast<int>(size.ws_col);
}

TerminalResizeWatch::TerminalResizeWatch()
{
  struct sigaction action = {};
  action.sa_handler = note_resize;
  sigemptyset(&action.sa_mask);
  // A transfer's reads and waits go on across a resize.
  action.sa_flags = SA_RESTART;
  g_resized = 0;
  m_installed = sigaction(SIGWINCH, &action, &g_previous_winch) == 0;
}

TerminalResizeWatch::~TerminalResizeWatch()
{
  if (m_installed) {
    sigaction(SIGWINCH, &g_previous_winch, nullptr);
  }
}

bool TerminalResizeWatch::resized()
{
  if (!m_installed) {
    return true;
  }
  const bool noticed = g_resized != 0;
  g_resized = 0;
  return noticed;
}

void redirect_stderr_to_null()
{
  // Text still buffered must go out first; after dup2 it would end up in the null device.
  std::fflush(stderr);
  // The null device's descriptor stays open: descriptor 2 now refers to it.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    return;
  }
  dup2(null_fd, STDERR_FILENO);
}

} // namespace quarzel::platform
