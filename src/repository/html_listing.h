#pragma once

#include <string>
#include <vector>

namespace quarzel {

// Reads the package file names out of the li items of an HTML directory page: the text of an li
// item that is a package file name (the component prefix, the zip suffix) is one entry.
class HtmlListingReader
{
public:
  // Reads the whole page once.
  void read(const std::string& html);
  void on_start_tag(const std::string& tag);
  void on_end_tag(const std::string& tag);
  void on_text(const std::string& text);
  const std::vector<std::string>& files() const { return m_files; }

private:
  bool m_in_list_item = false;
  std::vector<std::string> m_files;
};

// The package file names of an HTML directory page, in page order.
std::vector<std::string> read_html_listing(const std::string& page);

} // namespace quarzel
