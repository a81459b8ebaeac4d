// Text fit to show: whatever bytes come from outside, what display_text and display_url give is
// UTF-8 without a control character, and escaping loses nothing: read back, the escapes give the
// bytes they stand for. display_url hides whatever stands before the last "@".

#include "fuzz_support.h"

#include "common/display_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

using quarzel::fuzz::require;

// The next code point of `text` at `at` when a well-formed UTF-8 sequence starts there, decoded
// the long way (no table of lead bytes): the shortest encoding, no surrogate, at most U+10FFFF.
std::optional<std::uint32_t> decode(std::string_view text, std::size_t& at)
{
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  while (length < 8 && (lead & (0x80u >> length)) != 0) {
    ++length;
  }
  if (length == 0) {
    ++at;
    return lead;
  }
  if (length == 1 || length > 4 || at + length > text.size()) {
    return std::nullopt;
  }
  std::uint32_t point = lead & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xc0u) != 0x80u) {
      return std::nullopt;
    }
    point = (point << 6) | (next & 0x3fu);
  }
  const std::uint32_t shortest_below[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < shortest_below[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
    return std::nullopt;
  }
  at += length;
  return point;
}

void require_fit_to_show(std::string_view shown)
{
  for (std::size_t at = 0; at < shown.size();) {
    const auto point = decode(shown, at);
    require(point.has_value(), "what is shown is UTF-8");
    require(*point >= 0x20 && (*point < 0x7f || *point > 0x9f), "what is shown holds no control character");
  }
}

int hex_value(char c)
{
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::optional<std::uint32_t> hex_number(std::string_view text, std::size_t at, std::size_t digits)
{
  if (at + digits > text.size()) {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int value = hex_value(text[at + i]);
    if (value < 0) {
      return std::nullopt;
    }
    number = number * 16 + static_cast<std::uint32_t>(value);
  }
  return number;
}

// The bytes the escapes of `shown` stand for, for text that held no backslash: "\xHH" is the byte,
// "\u00HH" the character U+00HH (two bytes).
std::string read_back(std::string_view shown)
{
  std::string bytes;
  for (std::size_t at = 0; at < shown.size();) {
    if (shown[at] != '\\') {
      bytes.push_back(shown[at++]);
      continue;
    }
    const bool byte = shown.substr(at, 2) == "\\x";
    const auto number = hex_number(shown, at + 2, byte ? 2 : 4);
    require((byte || shown.substr(at, 2) == "\\u") && number.has_value(), "a backslash starts an escape");
    if (byte) {
      bytes.push_back(static_cast<char>(*number));
    } else {
      require(*number >= 0x80 && *number <= 0x9f, "a \\u escape is a C1 control");
      bytes.push_back(static_cast<char>(0xc0 | (*number >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (*number & 0x3f)));
    }
    at += byte ? 4 : 6;
  }
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text = quarzel::fuzz::text_of(data, size);

  const std::string shown = quarzel::display_text(text);
  require_fit_to_show(shown);
  require(quarzel::display_text(shown) == shown, "what is shown shows as it is");
  if (text.find('\\') == std::string::npos) {
    require(read_back(shown) == text, "the escapes give back the text");
  }

  const std::string url = quarzel::display_url(text);
  require_fit_to_show(url);
  if (text.find('@') != std::string::npos) {
    require(url.find("***@") != std::string::npos, "credentials show as ***");
    require(std::count(url.begin(), url.end(), '@') == 1, "nothing before the last @ shows");
  } else {
    require(url == shown, "a URL without credentials shows as its text");
  }
  return 0;
}
