#include "common/display_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarzel {
namespace {

using Case = std::pair<std::string, std::string>;

TEST(DisplayText, EscapesControlsAndBytesThatAreNoUtf8)
{
  const std::vector<Case> cases{
      {"", ""},
      {"1.2.27", "1.2.27"},
      {"back\\slash and \"quotes\"", "back\\slash and \"quotes\""},
      {"\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tnew\nline\rend", "tab\\x09new\\x0aline\\x0dend"},
      {"\x1f \x7f ~", "\\x1f \\x7f ~"},
      // C1 controls as characters: U+0080, U+0085, U+009B, U+009F; U+00A0 is none.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f\xc2\xa0", "\\u0080\\u0085\\u009b\\u009f\xc2\xa0"},
      // The same bytes alone are no UTF-8.
      {"\x85\x9b", "\\x85\\x9b"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      // Overlong forms, surrogates, beyond U+10FFFF, bytes that never start a character.
      {"\xc0\xaf \xc1\xbf", "\\xc0\\xaf \\xc1\\xbf"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xff\xfe", "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80 \\xff\\xfe"},
      // Cut short: the lead byte is escaped, and what follows is read again.
      {"\xe2\x82", "\\xe2\\x82"},
      {"\xe2\x82"
       "A",
       "\\xe2\\x82A"},
      {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
      {"\xc3\x1b", "\\xc3\\x1b"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(display_text(text), shown);
    EXPECT_EQ(fmt::format("{}", ShownText{text}), shown);
  }
}

TEST(DisplayText, UrlsLoseTheirCredentials)
{
  const std::vector<Case> cases{
      {"https://user:secret@host/", "https://***@host/"},
      {"https://user@host:8443/q", "https://***@host:8443/q"},
      {"http://u:p@ss@host:1", "http://***@host:1"},
      {"http://host:1", "http://host:1"},
      {"http://127.0.0.1:80/1.2/linux_x86_64/index.json", "http://127.0.0.1:80/1.2/linux_x86_64/index.json"},
      {"user:secret@host", "***@host"},
      {"user:pa://ss@host", "***@host"},
      {"http://socks5://user:secret@host:1", "http://***@host:1"},
      {"host", "host"},
      {"https://user:pa/ss@host/", "https://***@host/"},
      // An "@" in the path hides what stands before it: never a secret shown.
      {"https://host/a@b/c", "https://***@b/c"},
      // Control characters in what stays are escaped; in what goes they never show.
      {"https://us\x1b[2Jer:se\x85"
       "cret@host/\x1b]0;x\x07",
       "https://***@host/\\x1b]0;x\\x07"},
      {"https://host/\xc2\x9b"
       "31m",
       "https://host/\\u009b31m"},
      {"ht\x1btp://user:secret@host", "***@host"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(display_url(url), shown);
    EXPECT_EQ(fmt::format("{}", ShownUrl{url}), shown);
  }
}

} // namespace
} // namespace quarzel
