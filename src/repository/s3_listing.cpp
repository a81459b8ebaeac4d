#include "repository/s3_listing.h"

#include "common/logging.h"
#include "common/text.h"
#include "common/url_text.h"
#include "libraries/libxml_api.h"
#include "platform/expected.h"

#include <climits>
#include <memory>
#include <string_view>

namespace quarzel {

namespace {

struct ContextDeleter
{
  void operator()(xmlParserCtxt* context) const { libxml_api().free_parser_ctxt(context); }
};
struct DocumentDeleter
{
  void operator()(xmlDoc* document) const { libxml_api().free_doc(document); }
};
using XmlDocument = std::unique_ptr<xmlDoc, DocumentDeleter>;

std::string text_of(const xmlChar* text)
{
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// Parses without fetching anything (no network, no external DTD, no entity substitution).
// Fails with the parser's description when the body is not well-formed XML.
Expected<XmlDocument> parse_xml(const std::string& body)
{
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(libxml_api().new_parser_ctxt());
  if (!context) {
    return unexpected("cannot create an XML parser");
  }
  if (body.size() > static_cast<std::size_t>(INT_MAX)) {
    return unexpected("the S3 listing is too large to parse");
  }
  XmlDocument document(
      libxml_api().ctxt_read_memory(context.get(),
                                    body.data(),
                                    static_cast<int>(body.size()),
                                    nullptr,
                                    nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!document || !context->wellFormed) {
    const xmlError* error = libxml_api().ctxt_get_last_error(context.get());
    return unexpected("the S3 listing is not well-formed XML: " +
                      (error && error->message ? text_of(reinterpret_cast<const xmlChar*>(error->message))
                                               : std::string("unknown error")));
  }
  return document;
}

// The namespace of the listing's elements: the root's, when the root is a ListBucketResult in a
// namespace (S3's own, or whichever an S3-compatible service declares). Nothing for any other root
// (an error document, a page of a proxy) and for one in no namespace: those list no entries.
std::optional<std::string_view> listing_namespace(const xmlNode* root)
{
  const std::string_view ns = node_namespace(root);
  if (node_local_name(root) != "ListBucketResult" || ns.empty()) {
    return std::nullopt;
  }
  return ns;
}

bool is_element(const xmlNode* node, std::string_view local_name, std::string_view ns)
{
  return node->type == XML_ELEMENT_NODE && node_local_name(node) == local_name && node_namespace(node) == ns;
}

// The element's text: the character data before its first child element; nothing when there is none.
std::optional<std::string> element_text(const xmlNode* element)
{
  std::optional<std::string> text;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      break;
    }
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      text = text.value_or("") + text_of(child->content);
    }
  }
  return text;
}

} // namespace

Expected<S3ListingPage, S3ListingFailure> read_s3_listing(const std::string& response)
{
  QLOG_DEBUG("extracting from S3 bucket");
  S3ListingPage page;
  const auto document = parse_xml(response);
  if (!document) {
    return unexpected(S3ListingFailure{document.error()});
  }
  const xmlNode* root = libxml_api().doc_get_root_element(document->get());
  const auto ns = root != nullptr ? listing_namespace(root) : std::nullopt;
  if (!ns) {
    return page;
  }
  std::optional<std::string> last_key;
  for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
    if (is_element(child, "IsTruncated", *ns)) {
      page.truncated = to_lower(trim_blanks(element_text(child).value_or(""))) == "true";
    } else if (is_element(child, "NextMarker", *ns)) {
      page.next_marker = element_text(child);
    } else if (is_element(child, "NextContinuationToken", *ns)) {
      page.continuation_token = element_text(child);
    }
    if (!is_element(child, "Contents", *ns)) {
      continue;
    }
    for (const xmlNode* key = child->children; key != nullptr; key = key->next) {
      if (!is_element(key, "Key", *ns)) {
        continue;
      }
      auto text = element_text(key);
      if (!text) {
        return unexpected(S3ListingFailure{"The S3 listing holds a Key element without text", true});
      }
      if (text->ends_with(".zip")) {
        page.keys.push_back(*text);
      }
      last_key = std::move(text);
    }
  }
  // Without a delimiter a service need not name the next marker: the last key is where it stopped.
  if (!page.next_marker || page.next_marker->empty()) {
    page.next_marker = std::move(last_key);
  }
  return page;
}

std::optional<std::string> next_s3_page_url(const std::string& search_url, const S3ListingPage& page)
{
  if (page.continuation_token && !page.continuation_token->empty()) {
    return search_url + "&list-type=2&continuation-token=" + percent_encoded(*page.continuation_token);
  }
  if (page.next_marker) {
    return search_url + "&marker=" + percent_encoded(*page.next_marker);
  }
  return std::nullopt;
}

} // namespace quarzel
