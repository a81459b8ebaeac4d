#include "common/display_text.h"

#include <algorithm>
#include <iterator>

namespace quarzel {

namespace {

unsigned byte_at(std::string_view text, std::size_t i)
{
  return static_cast<unsigned char>(text[i]);
}

// The length of the well-formed UTF-8 sequence at the start of `text` (not empty), or 0: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t sequence_length(std::string_view text)
{
  const unsigned lead = byte_at(text, 0);
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned low = 0x80;
  unsigned high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : low;
    high = lead == 0xed ? 0x9f : high;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : low;
    high = lead == 0xf4 ? 0x8f : high;
  } else {
    return 0;
  }
  if (text.size() < length || byte_at(text, 1) < low || byte_at(text, 1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte_at(text, i) < 0x80 || byte_at(text, i) > 0xbf) {
      return 0;
    }
  }
  return length;
}

// A letter, then letters, digits, "+", "-" or ".".
bool is_scheme_name(std::string_view text)
{
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !text.empty() && letter(text.front()) && std::all_of(text.begin(), text.end(), [&](char c) {
    return letter(c) || digit(c) || c == '+' || c == '-' || c == '.';
  });
}

} // namespace

std::string display_text(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned lead = byte_at(text, 0);
    const std::size_t length = sequence_length(text);
    if (length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", lead);
      text.remove_prefix(1);
      continue;
    }
    if (lead < 0x20 || lead == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", lead);
    } else if (lead == 0xc2 && byte_at(text, 1) < 0xa0) {
      // U+0080 to U+009F: C1 controls, which some terminals act on like ESC sequences.
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", byte_at(text, 1));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string display_url(std::string_view url)
{
  // The credentials end at the last "@": a host holds none, a password may, and so may a path,
  // whose text is then hidden with them rather than a secret shown. A "://" ends a scheme only
  // behind a scheme's name: in "user:pa://ss@host" it is password text.
  const auto scheme_end = url.find("://");
  const bool has_scheme = scheme_end != std::string_view::npos && is_scheme_name(url.substr(0, scheme_end));
  const std::size_t start = has_scheme ? scheme_end + 3 : 0;
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < start) {
    return display_text(url);
  }
  std::string shown = display_text(url.substr(0, start));
  shown.append("***");
  shown.append(display_text(url.substr(at)));
  return shown;
}

} // namespace quarzel
