#include "repository/html_listing.h"

#include "common/constants.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/url_text.h"
#include "libraries/libxml_api.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>

namespace quarzel {

namespace {

constexpr std::size_t k_feed_chunk = 1 << 20;

std::string text_of(const xmlChar* text)
{
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::string lower(const xmlChar* name)
{
  return to_lower(text_of(name));
}

bool is_package_file_name(const std::string& text)
{
  return text.starts_with(COMPONENT_NAME_PREFIX) && text.ends_with(ZIP_SUFFIX);
}

// The file a link leads to: the last segment of its target's path, percent-decoded; nothing when
// the escapes are broken. Wherever the target points, only the name counts: packages are fetched
// from the base URL by name.
std::optional<std::string> linked_file(std::string_view target)
{
  target = target.substr(0, target.find_first_of("?#"));
  const std::size_t slash = target.rfind('/');
  if (slash != std::string_view::npos) {
    target.remove_prefix(slash + 1);
  }
  return percent_decoded(target);
}

// Drives an HtmlListingReader from libxml2's SAX HTML parser. libxml2 hands text over in several
// calls (a character reference is one call of its own), so text is gathered here and passed on as
// one item when the next piece of markup, or the end, comes.
class Tokenizer
{
public:
  explicit Tokenizer(HtmlListingReader& reader) : m_reader(reader) {}

  void parse(const std::string& html)
  {
    htmlSAXHandler handler{};
    handler.startElement = &Tokenizer::start_element;
    handler.endElement = &Tokenizer::end_element;
    handler.characters = &Tokenizer::characters;
    handler.ignorableWhitespace = &Tokenizer::characters;
    handler.cdataBlock = &Tokenizer::characters;
    handler.comment = &Tokenizer::comment;
    handler.processingInstruction = &Tokenizer::processing_instruction;
    const LibxmlApi& libxml = libxml_api();
    std::unique_ptr<htmlParserCtxt, decltype(libxml.html_free_parser_ctxt)> context(
        libxml.html_create_push_parser_ctxt(&handler, this, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8),
        libxml.html_free_parser_ctxt);
    // Without a parser the reader gets no events, so the listing comes out empty, as for a page
    // with no entries.
    if (!context) {
      return;
    }
    libxml.html_ctxt_use_options(context.get(), HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    for (std::size_t at = 0; at < html.size(); at += k_feed_chunk) {
      const std::size_t size = std::min(k_feed_chunk, html.size() - at);
      libxml.html_parse_chunk(context.get(), html.data() + at, static_cast<int>(size), 0);
    }
    // The closing call lets the parser report what it still holds back, so the last flush must
    // come after it.
    libxml.html_parse_chunk(context.get(), nullptr, 0, 1);
    flush();
    // Freeing the context does not free a document attached to it.
    if (context->myDoc != nullptr) {
      libxml.free_doc(context->myDoc);
      context->myDoc = nullptr;
    }
  }

private:
  static Tokenizer& self(void* context) { return *static_cast<Tokenizer*>(context); }

  static void start_element(void* context, const xmlChar* name, const xmlChar** attributes)
  {
    self(context).flush();
    HtmlAttributes pairs;
    // Name and value in turn, ended by a null name; an attribute written without a value has a
    // null one.
    for (const xmlChar** at = attributes; at != nullptr && at[0] != nullptr; at += 2) {
      pairs.emplace_back(lower(at[0]), text_of(at[1]));
    }
    self(context).m_reader.on_start_tag(lower(name), pairs);
  }
  static void end_element(void* context, const xmlChar* name)
  {
    self(context).flush();
    self(context).m_reader.on_end_tag(lower(name));
  }
  static void characters(void* context, const xmlChar* text, int length)
  {
    self(context).m_text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }
  static void comment(void* context, const xmlChar* /*text*/) { self(context).flush(); }
  static void processing_instruction(void* context, const xmlChar* /*target*/, const xmlChar* /*data*/)
  {
    self(context).flush();
  }

  void flush()
  {
    if (!m_text.empty()) {
      m_reader.on_text(m_text);
      m_text.clear();
    }
  }

  HtmlListingReader& m_reader;
  std::string m_text;
};

} // namespace

void HtmlListingReader::read(const std::string& html)
{
  Tokenizer(*this).parse(html);
}

void HtmlListingReader::on_start_tag(const std::string& tag, const HtmlAttributes& attributes)
{
  if (tag == "li") {
    m_in_list_item = true;
    return;
  }
  if (tag != "a") {
    return;
  }
  for (const auto& [name, value] : attributes) {
    if (name != "href") {
      continue;
    }
    const auto file = linked_file(value);
    if (file && is_package_file_name(*file)) {
      take(*file);
    }
    return;
  }
}

void HtmlListingReader::on_end_tag(const std::string& tag)
{
  if (tag == "li") {
    m_in_list_item = false;
  }
}

void HtmlListingReader::on_text(const std::string& text)
{
  if (m_in_list_item && is_package_file_name(text)) {
    take(text);
  }
}

void HtmlListingReader::take(const std::string& name)
{
  if (m_taken.insert(name).second) {
    m_files.push_back(name);
  }
}

std::vector<std::string> read_html_listing(const std::string& page)
{
  QLOG_DEBUG("extracting files from local http server. used for Pinegate2");
  HtmlListingReader reader;
  reader.read(page);
  return reader.files();
}

} // namespace quarzel
