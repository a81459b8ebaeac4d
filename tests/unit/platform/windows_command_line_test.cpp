#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarzel {
namespace {

// Splits a command line by the rules of the C run-time and CommandLineToArgvW (for arguments
// after the first): 2n backslashes and a quote give n backslashes and toggle quoting; 2n + 1
// backslashes and a quote give n backslashes and a literal quote; other backslashes are literal;
// a doubled quote inside quotes is one literal quote; space and tab outside quotes separate.
std::vector<std::string> split_like_windows(const std::string& line)
{
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) {
        args.push_back(current);
        current.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t count = 0;
      while (i < line.size() && line[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (in_argument) {
    args.push_back(current);
  }
  return args;
}

TEST(WindowsCommandLine, EveryArgumentComesBackUnchanged)
{
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\quarzel\\quarzel.exe", "plain", "with space", "tab\there"},
      {"q.exe", "", "a\"b", "\"quoted\"", "end\\", "end with space\\", "a\\\\\"b", "\\\\server\\share\\"},
      {"q.exe", "-o", "log_level=DEBUG", "--config=C:\\Users\\Zoë\\my cnf\\", "'single'", "new\nline"},
      {"q.exe", "\\\"", "\\", "\"", "\"\"", "\\\\", "a b\\\\\"c d"},
  };
  for (const auto& args : cases) {
    const std::string line = platform::join_windows_command_line(args);
    SCOPED_TRACE(line);
    EXPECT_EQ(split_like_windows(line), args);
  }
}

// The forms the splitting rules' own documentation gives, produced as written there.
TEST(WindowsCommandLine, QuotesOnlyWhereNeeded)
{
  EXPECT_EQ(platform::join_windows_command_line({"a.exe", "abc", "d"}), "a.exe abc d");
  EXPECT_EQ(platform::join_windows_command_line({"a.exe", "a\\\\\\b"}), "a.exe a\\\\\\b");
  EXPECT_EQ(platform::join_windows_command_line({"a.exe", "a\\\"b"}), "a.exe \"a\\\\\\\"b\"");
  EXPECT_EQ(platform::join_windows_command_line({"a.exe", "a\\\\b c"}), "a.exe \"a\\\\b c\"");
  EXPECT_EQ(platform::join_windows_command_line({"a.exe", ""}), "a.exe \"\"");
}

} // namespace
} // namespace quarzel
