#include "common/ini_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarzel {
namespace {

// "section/key=value@line", with "+" before "@" for a continued line; then "error@line" if any.
std::string describe(const IniText& ini)
{
  std::ostringstream out;
  for (const auto& e : ini.entries) {
    out << e.section << "/" << e.key << "=" << e.value << (e.continued ? "+" : "") << "@" << e.line << "\n";
  }
  if (ini.error) {
    out << "error@" << ini.error->line << "\n";
  }
  return out.str();
}

// A comment line whose first 199 bytes fill a 200-byte line buffer, so that a reader with such a
// buffer takes the rest for a line of its own.
const std::string k_long_comment = "# " + std::string(197, 'x') + "repository_base_url = http://elsewhere/";
const std::string k_long_value = std::string(180, '1') + "." + std::string(100, '2') + " x = y";

TEST(IniReader, ReadsWhatAUserWrites)
{
  struct Case
  {
    std::string label;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"sections, both separators, trimming",
       "[options]\n  Key =  a b  \nurl: http://h/?a=b\n[Other]\nk=v",
       "options/Key=a b@2\noptions/url=http://h/?a=b@3\nOther/k=v@5\n"},
      {"CRLF, blank and comment lines",
       "[o]\r\n\r\n# a = 1\r\n; b = 2\r\n\t# c = 3\r\nk = v\r\n",
       "o/k=v@6\n"},
      {"byte-order mark", "\xEF\xBB\xBF[o]\nk=v\n", "o/k=v@2\n"},
      {"a key before any section", "k=v\n[o]\n", "/k=v@1\n"},
      {"text after the section header", "[o] ; note\nk=v\n", "o/k=v@2\n"},
      {"inline comments need white space before them",
       "[o]\na = v ; note\nb=v;no note\nc=;v\nd = v # not a comment\ne = ; nothing\n",
       "o/a=v@2\no/b=v;no note@3\no/c=;v@4\no/d=v # not a comment@5\no/e=@6\n"},
      {"indented lines below a key continue it, also after a blank line",
       "[o]\n  first = 1\nk = a\n  b ; note\n\n\tc\n[p]\n  x = 1\n",
       "o/first=1@2\no/k=a@3\no/k=b+@4\no/k=c+@6\np/x=1@8\n"},
      {"keys indented alike are keys",
       "[options]\n  log_level = DEBUG\n  noup = true\n",
       "options/log_level=DEBUG@2\noptions/noup=true@3\n"},
      {"only a line indented deeper than its key continues it",
       "[o]\n  k = a\n    b\n\n   c\n  j = d\n j2 = e\n  = f\n",
       "o/k=a@2\no/k=b+@3\no/k=c+@5\no/j=d@6\no/j2=e@7\no/j2== f+@8\n"},
      {"a tab is one character of indentation",
       "[o]\n\tk = a\n  b\n\tj = c\n",
       "o/k=a@2\no/k=b+@3\no/j=c@4\n"},
      {"a section header as deep as the key opens a section",
       "[o]\n  k = a\n  [p]\n  j = b\n",
       "o/k=a@2\np/j=b@4\n"},
      {"a long comment stays a comment", "[options]\n" + k_long_comment + "\n", ""},
      {"a long comment in a continued key", "[o]\nk = v\n" + k_long_comment + "\n", "o/k=v@2\n"},
      {"a long value is read whole",
       "[o]\nversion = " + k_long_value + "\nk = v\n",
       "o/version=" + k_long_value + "@2\no/k=v@3\n"},
      {"a very long line",
       "[o]\nk = " + std::string(100000, 'v') + "\n",
       "o/k=" + std::string(100000, 'v') + "@2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(read_ini(c.text)), c.expected);
  }
}

TEST(IniReader, SyntaxErrorsNameTheirLineAndEndTheReading)
{
  struct Case
  {
    std::string label;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"no separator", "[o]\nk = v\nnot ini\nk2 = v2\n", "o/k=v@2\nerror@3\n"},
      {"section without bracket", "[o\nk = v\n", "error@1\n"},
      {"separator only inside an inline comment", "[o]\nk ;c = v\n", "error@2\n"},
      {"a long line without a separator", "[o]\n" + std::string(300, 'x') + "\nk = v\n", "error@2\n"},
      {"a NUL byte", std::string("[o]\nk = v\0w\n", 12), "error@2\n"},
      {"an empty key before \"=\"", "[o]\nk = v\n= x\nj = w\n", "o/k=v@2\nerror@3\n"},
      {"an empty key before \":\"", "[o]\n  : x\n", "error@2\n"},
      {"a key of white space only", "[o]\n \t = x\n", "error@2\n"},
      {"an empty key before any section", "=x\n", "error@1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(describe(read_ini(c.text)), c.expected);
  }
}

} // namespace
} // namespace quarzel
