#include "common/ini_reader.h"

#include "common/text.h"

#include <optional>

namespace quarzel {

namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";
// Where `text` ends before an inline comment: a ";" that follows white space within `text`. The
// first character never starts one, so "key=;x" keeps ";x" as its value.
std::size_t before_inline_comment(std::string_view text)
{
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ';' && is_blank(text[i - 1])) {
      return i;
    }
  }
  return text.size();
}

std::string value_of(std::string_view text)
{
  return std::string(trim_blanks(text.substr(0, before_inline_comment(text))));
}

// The white space before a line's first other character, counted in characters (a tab is one).
std::size_t indentation_of(std::string_view line)
{
  std::size_t count = 0;
  while (count < line.size() && is_blank(line[count])) {
    ++count;
  }
  return count;
}

class Reader
{
public:
  IniText read(std::string_view text)
  {
    if (text.starts_with(k_byte_order_mark)) {
      text.remove_prefix(k_byte_order_mark.size());
    }
    std::size_t number = 0;
    while (!m_result.error && !text.empty()) {
      const std::size_t end = text.find('\n');
      read_line(text.substr(0, end), ++number);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return std::move(m_result);
  }

private:
  void read_line(std::string_view raw, std::size_t number)
  {
    if (raw.find('\0') != std::string_view::npos) {
      fail(number, "a NUL byte: not a text line");
      return;
    }
    const std::string_view line = trim_blanks(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') {
      return;
    }
    // A line continues a value only when indented deeper than its key, so that a file may indent
    // all its keys alike, as the client reads it too.
    const std::size_t indentation = indentation_of(raw);
    if (m_key && indentation > m_key->indentation) {
      m_result.entries.push_back({m_section, m_key->name, value_of(line), number, true});
    } else if (line.front() == '[') {
      read_section(line, number);
    } else {
      read_setting(line, indentation, number);
    }
  }

  void read_section(std::string_view line, std::size_t number)
  {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) {
      fail(number, "a section header without \"]\"");
      return;
    }
    m_section = std::string(line.substr(1, close - 1));
    m_key.reset();
  }

  void read_setting(std::string_view line, std::size_t indentation, std::size_t number)
  {
    const std::string_view head = line.substr(0, before_inline_comment(line));
    const std::size_t separator = head.find_first_of("=:");
    if (separator == std::string_view::npos) {
      fail(number, "neither a [section], a key = value nor a comment");
      return;
    }
    std::string name(trim_blanks(line.substr(0, separator)));
    if (name.empty()) {
      fail(number, "a value without a key before its \"" + std::string(1, line[separator]) + "\"");
      return;
    }
    m_result.entries.push_back({m_section, name, value_of(line.substr(separator + 1)), number, false});
    m_key = Key{std::move(name), indentation};
  }

  void fail(std::size_t number, std::string reason)
  {
    m_result.error = IniSyntaxError{number, std::move(reason)};
  }

  struct Key
  {
    std::string name;
    std::size_t indentation = 0;
  };

  IniText m_result;
  std::string m_section;
  // The last setting's key in this section: a line indented deeper below it continues it.
  std::optional<Key> m_key;
};

} // namespace

IniText read_ini(std::string_view text)
{
  return Reader().read(text);
}

} // namespace quarzel
