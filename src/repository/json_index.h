#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// The entries of a JSON index. In the plain form the publishing tools write (one array of plain
// ASCII texts without escapes) they stay where they are: `plain_names` are views into the index
// text and each entry is `prefix` followed by a name. Any other document goes through the general
// parser, and `parsed` holds the whole entries (empty, with an error logged, when the document is
// not an array of texts).
struct JsonIndex
{
  bool readable = true; // false when the document is not an array of texts
  bool plain = false;
  std::string prefix;
  std::vector<std::string_view> plain_names;
  std::vector<std::string> parsed;
};

// Reads an index; the views point into `text`, which must outlive them.
JsonIndex read_json_index(const std::string& text);

// The two readers read_json_index chooses between; on every document they agree or the plain one
// declines. The names of an index in the plain form, as views into `text`; nothing for any other
// document.
std::optional<std::vector<std::string_view>> read_plain_json_index(std::string_view text);
// The entries of any index, each `prefix` followed by a name; nothing, with an error logged, when
// the document is not an array of texts.
std::optional<std::vector<std::string>> parse_json_index(const std::string& text, const std::string& prefix);

} // namespace quarzel
