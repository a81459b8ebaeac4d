#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// Text from outside (a listing, a server, an option value) as it may be shown on a terminal or
// written to the log: a control character below 0x80 (C0, DEL) becomes "\x1b", a C1 control
// (U+0080 to U+009F) "\u009b", and a byte that is not part of valid UTF-8 "\xff"; everything else
// stays as it is. The result holds neither a control character nor invalid UTF-8.
std::string display_text(std::string_view text);

// A URL (or a proxy address, with or without a scheme) fit to show: everything between the
// scheme's "://" (or the start) and the last "@", its user and password, becomes "***"; then
// display_text.
std::string display_url(std::string_view url);

// For a log line: formats as display_text or display_url, and only when the line is written.
struct ShownText
{
  std::string_view text;
};
struct ShownUrl
{
  std::string_view url;
};
// Formats as ["a", "b"], each text as display_text.
struct ShownList
{
  const std::vector<std::string>& texts;
};

} // namespace quarzel

template <> struct fmt::formatter<quarzel::ShownText> : fmt::formatter<std::string_view>
{
  template <typename Context> auto format(const quarzel::ShownText& shown, Context& context) const
  {
    return fmt::formatter<std::string_view>::format(quarzel::display_text(shown.text), context);
  }
};

template <> struct fmt::formatter<quarzel::ShownUrl> : fmt::formatter<std::string_view>
{
  template <typename Context> auto format(const quarzel::ShownUrl& shown, Context& context) const
  {
    return fmt::formatter<std::string_view>::format(quarzel::display_url(shown.url), context);
  }
};

template <> struct fmt::formatter<quarzel::ShownList>
{
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

  template <typename Context> auto format(const quarzel::ShownList& shown, Context& context) const
  {
    auto out = fmt::format_to(context.out(), "[");
    const char* separator = "";
    for (const std::string& text : shown.texts) {
      out = fmt::format_to(out, "{}\"{}\"", separator, quarzel::display_text(text));
      separator = ", ";
    }
    return fmt::format_to(out, "]");
  }
};
