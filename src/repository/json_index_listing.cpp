#include "repository/json_index.h"

#include "common/constants.h"
#include "common/display_text.h"
#include "common/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace quarzel {

namespace {

using json = nlohmann::json;

// Reads the index as it is parsed, without building a document: the one array of package file
// names at the top level, each prefixed with "<series>/<platform>/". Anything else in the document
// (another kind of value at the top, an element that is not text, nesting) makes it unusable.
class IndexReader : public nlohmann::json_sax<json>
{
public:
  explicit IndexReader(std::string prefix) : m_prefix(std::move(prefix)) {}

  std::vector<std::string>& files() { return m_files; }
  const std::string& problem() const { return m_problem; }

  bool start_array(std::size_t) override
  {
    if (m_depth++ != 0) {
      return refuse("The JSON index is not an array of package file names: it nests arrays");
    }
    m_seen_array = true;
    return true;
  }
  bool end_array() override
  {
    --m_depth;
    return true;
  }
  bool string(string_t& value) override
  {
    if (m_depth != 1) {
      return refuse("The JSON index is not an array of package file names");
    }
    m_files.push_back(m_prefix + value);
    return true;
  }
  bool null() override { return not_text("null"); }
  bool boolean(bool) override { return not_text("boolean"); }
  bool number_integer(number_integer_t) override { return not_text("number"); }
  bool number_unsigned(number_unsigned_t) override { return not_text("number"); }
  bool number_float(number_float_t, const string_t&) override { return not_text("number"); }
  bool binary(binary_t&) override { return not_text("binary"); }
  bool start_object(std::size_t) override { return not_text("object"); }
  bool key(string_t&) override { return refuse("The JSON index holds an object"); }
  bool end_object() override { return refuse("The JSON index holds an object"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override
  {
    return refuse(std::string("The JSON index cannot be parsed: ") + failure.what());
  }

  // True when the whole document was one array of texts.
  bool complete() const { return m_problem.empty() && m_seen_array; }

private:
  bool not_text(const char* kind)
  {
    return refuse(std::string(m_depth == 0 ? "The JSON index is not an array of package file names: "
                                           : "The JSON index holds an element that is not a file name: ") +
                  kind);
  }
  bool refuse(std::string problem)
  {
    m_problem = std::move(problem);
    return false;
  }

  std::string m_prefix;
  std::vector<std::string> m_files;
  std::string m_problem;
  int m_depth = 0;
  bool m_seen_array = false;
};

// The form the publishing tools write: one array of plain ASCII texts, no escapes. Read directly,
// as the general parser, going byte by byte, took most of the time of listing a large index. Any
// other document, valid or not, goes to the general parser, which also words the problems.
class PlainIndexReader
{
  // The characters a plain text may hold: printable ASCII but the backslash (and the quote that
  // ends it).
  static constexpr std::array<bool, 256> k_plain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) {
      plain[c] = c != '\\' && c != '"';
    }
    return plain;
  }();

public:
  explicit PlainIndexReader(std::string_view text) : m_rest(text) {}

  // The names, as views into the text.
  std::optional<std::vector<std::string_view>> read()
  {
    // Two passes over the whole text, each of which the compiler vectorises (unlike std::count, or
    // one loop that does both): a text with a byte that no plain document holds anywhere (a
    // backslash, a control character but JSON's white space, anything beyond ASCII) is not plain, so
    // the names need no check of their own but for that white space, which only a text that holds
    // some needs.
    std::size_t quotes = 0;
    for (const char c : m_rest) {
      quotes += c == '"' ? 1 : 0;
    }
    constexpr unsigned char k_foreign = 1;
    constexpr unsigned char k_control = 2;
    unsigned char seen = 0;
    for (const char c : m_rest) {
      // Bitwise, not logical, operators: a loop without branches.
      const auto byte = static_cast<unsigned char>(c);
      const auto control = static_cast<unsigned char>(byte < 0x20);
      const auto white = static_cast<unsigned char>((byte == '\t') | (byte == '\n') | (byte == '\r'));
      const auto foreign =
          static_cast<unsigned char>((control & ~white) | static_cast<unsigned char>(byte >= 0x7F) |
                                     static_cast<unsigned char>(byte == '\\'));
      seen |= static_cast<unsigned char>((foreign & k_foreign) | (control << 1));
    }
    if ((seen & k_foreign) != 0) {
      return std::nullopt;
    }
    m_check_each = (seen & k_control) != 0;
    std::vector<std::string_view> names;
    // Each name takes two quotes: reserving for all of them spares the growing copies.
    names.reserve(quotes / 2);
    if (!take('[')) {
      return std::nullopt;
    }
    if (!take(']')) {
      do {
        const auto text = plain_text();
        if (!text) {
          return std::nullopt;
        }
        names.push_back(*text);
      } while (take(','));
      if (!take(']')) {
        return std::nullopt;
      }
    }
    skip_whitespace();
    if (!m_rest.empty()) {
      return std::nullopt;
    }
    return names;
  }

private:
  void skip_whitespace()
  {
    std::size_t first = 0;
    while (first < m_rest.size() && (m_rest[first] == ' ' || m_rest[first] == '\t' || m_rest[first] == '\n' ||
                                     m_rest[first] == '\r')) {
      ++first;
    }
    m_rest.remove_prefix(first);
  }

  // Skips whitespace, then `c` when it comes next.
  bool take(char c)
  {
    skip_whitespace();
    if (m_rest.empty() || m_rest.front() != c) {
      return false;
    }
    m_rest.remove_prefix(1);
    return true;
  }

  // A quoted text of printable ASCII without escapes, or none: the text was checked whole for
  // bytes no name holds, so a name's end is its closing quote, unless white space needs a check of
  // each character.
  std::optional<std::string_view> plain_text()
  {
    if (!take('"')) {
      return std::nullopt;
    }
    std::size_t end = 0;
    if (m_check_each) {
      while (end < m_rest.size() && k_plain[static_cast<unsigned char>(m_rest[end])]) {
        ++end;
      }
    } else {
      end = std::min(m_rest.find('"'), m_rest.size());
    }
    if (end == m_rest.size() || m_rest[end] != '"') {
      return std::nullopt;
    }
    const std::string_view text = m_rest.substr(0, end);
    m_rest.remove_prefix(end + 1);
    return text;
  }

  std::string_view m_rest;
  // Whether the text holds white space that a name may not: each name's characters are then
  // checked; otherwise its end is its closing quote.
  bool m_check_each = true;
};

} // namespace

std::optional<std::vector<std::string_view>> read_plain_json_index(std::string_view text)
{
  return PlainIndexReader(text).read();
}

std::optional<std::vector<std::string>> parse_json_index(const std::string& text, const std::string& prefix)
{
  IndexReader reader(prefix);
  json::sax_parse(text, &reader);
  if (!reader.complete()) {
    QLOG_ERROR("{}", ShownText{reader.problem().empty() ? "The JSON index is empty" : reader.problem()});
    return std::nullopt;
  }
  return std::move(reader.files());
}

JsonIndex read_json_index(const std::string& text)
{
  QLOG_DEBUG("extracting from hvn-repo bucket");
  JsonIndex index;
  index.prefix = BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM() + "/";
  if (auto names = read_plain_json_index(text)) {
    index.plain = true;
    index.plain_names = std::move(*names);
    return index;
  }
  if (auto parsed = parse_json_index(text, index.prefix)) {
    index.parsed = std::move(*parsed);
  } else {
    index.readable = false;
  }
  return index;
}

} // namespace quarzel
