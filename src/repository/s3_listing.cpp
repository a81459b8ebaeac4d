#include "repository/s3_listing.h"
#include "repository/listing.h"

#include "common/display_text.h"
#include "common/logging.h"
#include "common/text_slice.h"
#include "libraries/libxml_api.h"
#include "platform/errors.h"

#include <climits>
#include <memory>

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
// Throws Error with the parser's description when the body is not well-formed XML.
XmlDocument parse_xml(const std::string& body)
{
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(libxml_api().new_parser_ctxt());
  if (!context) {
    throw Error("cannot create an XML parser");
  }
  if (body.size() > static_cast<std::size_t>(INT_MAX)) {
    throw Error("the S3 listing is too large to parse");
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
    throw Error("the S3 listing is not well-formed XML: " +
                (error && error->message ? text_of(reinterpret_cast<const xmlChar*>(error->message))
                                         : std::string("unknown error")));
  }
  return document;
}

// "{namespace}local", or the local name alone for an element in no namespace.
std::string expanded_name(const xmlNode* element)
{
  const std::string local = text_of(element->name);
  if (element->ns == nullptr || element->ns->href == nullptr) {
    return local;
  }
  std::string expanded = "{";
  expanded.append(text_of(element->ns->href)).append("}").append(local);
  return expanded;
}

// The root's namespace, cut out by position as if the root were ListBucketResult: the part from
// after "{" to 17 characters (the name and "}") before the end. For another root that yields some
// other text, usually empty, and then nothing below matches.
std::string namespace_by_position(const xmlNode* root)
{
  const std::string expanded = expanded_name(root);
  return slice_characters(expanded, 1, character_count(expanded) - 17);
}

bool is_element(const xmlNode* node, const char* local_name, const std::string& ns)
{
  if (node->type != XML_ELEMENT_NODE || text_of(node->name) != local_name) {
    return false;
  }
  if (ns.empty()) {
    return node->ns == nullptr || node->ns->href == nullptr || node->ns->href[0] == '\0';
  }
  return node->ns != nullptr && text_of(node->ns->href) == ns;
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

std::optional<std::vector<std::string>> read_s3_listing(const std::string& response)
{
  QLOG_DEBUG("extracting from S3 bucket");
  std::vector<std::string> files;
  XmlDocument document;
  try {
    document = parse_xml(response);
  } catch (const Error& failure) {
    QLOG_ERROR("{}", ShownText{failure.what()});
    return std::nullopt;
  }
  const xmlNode* root = libxml_api().doc_get_root_element(document.get());
  if (root == nullptr) {
    return files;
  }
  const std::string ns = namespace_by_position(root);
  for (const xmlNode* contents = root->children; contents != nullptr; contents = contents->next) {
    if (!is_element(contents, "Contents", ns)) {
      continue;
    }
    for (const xmlNode* key = contents->children; key != nullptr; key = key->next) {
      if (!is_element(key, "Key", ns)) {
        continue;
      }
      const auto text = element_text(key);
      if (!text) {
        throw Error("The S3 listing holds a Key element without text");
      }
      if (text->ends_with(".zip")) {
        files.push_back(*text);
      }
    }
  }
  return files;
}

std::vector<std::string> extract_quarzel_files_from_prod(const std::string& response)
{
  return read_s3_listing(response).value_or(std::vector<std::string>());
}

} // namespace quarzel
