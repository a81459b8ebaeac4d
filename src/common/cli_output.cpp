#include "common/cli_output.h"

#include "platform/system_info.h"
#include "platform/terminal.h"

#include <cstdio>
#include <string>

namespace quarzel {

namespace {

const char* ansi_code(Color color)
{
  switch (color) {
  case Color::red:
    return "\033[31m";
  case Color::green:
    return "\033[32m";
  case Color::yellow:
    return "\033[33m";
  }
  return "";
}

bool use_colour(platform::Stream stream)
{
  // Looked up as it colours, not taken from the settings: every layer writes to the console, and
  // nothing changes the variable while the bootstrap runs.
  return !platform::get_env("NO_COLOR") && platform::supports_colour(stream);
}

// The one line that stands on the terminal until it is cleared: a property of the terminal the
// process writes to, not of a run, so it sits beside the streams rather than in the context.
TransientLine*& transient_line()
{
  static TransientLine* line = nullptr;
  return line;
}

} // namespace

void show_transient_line(TransientLine* line)
{
  transient_line() = line;
}

void cli_output(std::string_view text, bool err, std::optional<Color> fg)
{
  if (TransientLine* line = transient_line()) {
    line->clear();
  }
  FILE* stream = err ? stderr : stdout;
  const platform::Stream target = err ? platform::Stream::error : platform::Stream::output;
  std::string line;
  if (fg && use_colour(target)) {
    line.append(ansi_code(*fg)).append(text).append("\033[0m");
  } else {
    line.append(text);
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

} // namespace quarzel
