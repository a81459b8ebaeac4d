#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// One value as INI text gives it to a key.
struct IniEntry
{
  // The text between the brackets of the section header above, as written; empty before the first.
  std::string section;
  // Trimmed, its case kept.
  std::string key;
  // Trimmed, without an inline comment.
  std::string value;
  // The line (from 1) that holds the value.
  std::size_t line = 0;
  // True for a line, indented deeper than its key, that continues the value of the key above it.
  bool continued = false;
};

struct IniSyntaxError
{
  std::size_t line = 0;
  std::string reason;
};

struct IniText
{
  // In the order of the text; the entries before the syntax error when there is one.
  std::vector<IniEntry> entries;
  std::optional<IniSyntaxError> error;
};

// Reads INI text, lines of any length: a UTF-8 byte-order mark at the start is skipped; lines end
// at LF (a CR before it is white space); blank lines and lines whose first non-blank character is
// "#" or ";" are skipped; "[name]" opens a section (text after the "]" is ignored); "key = value"
// or "key: value" sets a key, split at the first "=" or ":"; a ";" after white space starts an
// inline comment; a line indented deeper than the line of the key above it (in the same section)
// continues that key. Any other line, a key that is empty, and a NUL byte are a syntax error, which
// ends the reading.
IniText read_ini(std::string_view text);

} // namespace quarzel
