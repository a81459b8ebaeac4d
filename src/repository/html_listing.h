#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarzel {

// Name and value of a tag's attribute, the name in lower case.
using HtmlAttributes = std::vector<std::pair<std::string, std::string>>;

// Reads the package file names out of an HTML directory page, whichever server made it (a list,
// a table or preformatted text): each link whose target's last path segment, percent-decoded, is a
// package file name (the component prefix, the zip suffix) is one entry, and so is the text of an
// li item that is one. A name is taken once, so that a link whose text names its own target, or an
// icon that links to the file beside its name, gives one entry.
class HtmlListingReader
{
public:
  // Reads the whole page once.
  void read(const std::string& html);
  void on_start_tag(const std::string& tag, const HtmlAttributes& attributes = {});
  void on_end_tag(const std::string& tag);
  void on_text(const std::string& text);
  const std::vector<std::string>& files() const { return m_files; }

private:
  void take(const std::string& name);

  bool m_in_list_item = false;
  std::set<std::string> m_taken;
  std::vector<std::string> m_files;
};

// The package file names of an HTML directory page, in page order.
std::vector<std::string> read_html_listing(const std::string& page);

} // namespace quarzel
