#include "platform/windows_command_line.h"

namespace quarzel::platform {

namespace {

void append_argument(std::string& line, const std::string& arg)
{
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n + 1 backslashes and the quote: n backslashes and a literal quote.
      line.append(2 * backslashes + 1, '\\');
    } else {
      // Backslashes not before a quote are taken literally.
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Before the closing quote, 2n backslashes stand for n.
  line.append(2 * backslashes, '\\');
  line += '"';
}

} // namespace

std::string join_windows_command_line(const std::vector<std::string>& args)
{
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) {
      line += ' ';
    }
    append_argument(line, arg);
  }
  return line;
}

} // namespace quarzel::platform
