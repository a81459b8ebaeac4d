#include "common/ini_reader.h"

#include "common/text.h"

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
    // Indentation continues a value only below a key: a file may indent its first key.
    if (!m_key.empty() && is_blank(raw.front())) {
      m_result.entries.push_back({m_section, m_key, value_of(line), number, true});
    } else if (line.front() == '[') {
      read_section(line, number);
    } else {
      read_setting(line, number);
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
    m_key.clear();
  }

  void read_setting(std::string_view line, std::size_t number)
  {
    const std::string_view head = line.substr(0, before_inline_comment(line));
    const std::size_t separator = head.find_first_of("=:");
    if (separator == std::string_view::npos) {
      fail(number, "neither a [section], a key = value nor a comment");
      return;
    }
    m_key = std::string(trim_blanks(line.substr(0, separator)));
    m_result.entries.push_back({m_section, m_key, value_of(line.substr(separator + 1)), number, false});
  }

  void fail(std::size_t number, std::string reason)
  {
    m_result.error = IniSyntaxError{number, std::move(reason)};
  }

  IniText m_result;
  std::string m_section;
  // The key of the last setting in this section: an indented line below it continues it.
  std::string m_key;
};

} // namespace

IniText read_ini(std::string_view text)
{
  return Reader().read(text);
}

} // namespace quarzel
