/*
 * Turns an HTML directory page into a list of package file names. The page is fed in chunks to
 * libxml2's push parser, whose callbacks reach a Tokenizer through the user pointer; it gathers
 * text and passes tags and whole texts, in page order, to an HtmlListingReader. The reader keeps
 * one flag, set between li tags, and stores the matching texts that arrive while it is set.
 */
#include "repository/html_listing.h"

#include "common/constants.h"
#include "common/logging.h"
#include "common/text.h"
#include "libraries/libxml_api.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace quarzel {

namespace {

constexpr std::size_t k_feed_chunk = 1 << 20;

std::string lower(const xmlChar* name)
{
  return to_lower(name ? reinterpret_cast<const char*>(name) : "");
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

  static void start_element(void* context, const xmlChar* name, const xmlChar** /*attributes*/)
  {
    self(context).flush();
    self(context).m_reader.on_start_tag(lower(name));
  }
  static void end_element(void* context, const xmlChar* name)
  {
    // Text goes out before the tag: on </li> the reader would otherwise clear its flag first and
    // miss the name.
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

void HtmlListingReader::on_start_tag(const std::string& tag)
{
  if (tag == "li") {
    m_in_list_item = true;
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
  // The text is matched untrimmed, so a space or line break around the name rules it out. Other
  // tags leave the flag alone, so a name inside a link in the li still counts.
  if (m_in_list_item && text.starts_with(COMPONENT_NAME_PREFIX) && text.ends_with(ZIP_SUFFIX)) {
    m_files.push_back(text);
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
