#include "libraries/libxml_api.h"

#include "common/build_config.h"
#include "platform/shared_library.h"

#include <libxml/xmlerror.h>

namespace quarzel {

namespace {

// The build found the library under this name (its SONAME on Linux).
constexpr const char* k_libxml_library = QUARZEL_LIBXML_RUNTIME_NAME;

void discard_library_message(void* /*context*/, const char* /*format*/, ...) {}
void discard_structured_error(void* /*context*/, xmlErrorPtr /*error*/) {}

// libxml2 keeps its error handlers per thread: this quietens the loading thread, the one that
// parses (the parsers are also told not to report, for any other thread).
void quieten(const platform::SharedLibrary& library)
{
  decltype(&xmlSetGenericErrorFunc) set_generic_error_func = nullptr;
  decltype(&xmlSetStructuredErrorFunc) set_structured_error_func = nullptr;
  library.bind(set_generic_error_func, "xmlSetGenericErrorFunc");
  library.bind(set_structured_error_func, "xmlSetStructuredErrorFunc");
  set_generic_error_func(nullptr, discard_library_message);
  set_structured_error_func(nullptr, discard_structured_error);
}

LibxmlApi load_libxml()
{
  const platform::SharedLibrary library(k_libxml_library);
  quieten(library);
  LibxmlApi api{};
  library.bind(api.new_parser_ctxt, "xmlNewParserCtxt");
  library.bind(api.free_parser_ctxt, "xmlFreeParserCtxt");
  library.bind(api.ctxt_read_memory, "xmlCtxtReadMemory");
  library.bind(api.ctxt_get_last_error, "xmlCtxtGetLastError");
  library.bind(api.doc_get_root_element, "xmlDocGetRootElement");
  library.bind(api.free_doc, "xmlFreeDoc");
  library.bind(api.html_create_push_parser_ctxt, "htmlCreatePushParserCtxt");
  library.bind(api.html_free_parser_ctxt, "htmlFreeParserCtxt");
  library.bind(api.html_ctxt_use_options, "htmlCtxtUseOptions");
  library.bind(api.html_parse_chunk, "htmlParseChunk");
  return api;
}

} // namespace

const LibxmlApi& libxml_api()
{
  static const LibxmlApi api = load_libxml();
  return api;
}

std::string_view node_local_name(const xmlNode* node)
{
  return node->name != nullptr ? std::string_view(reinterpret_cast<const char*>(node->name))
                               : std::string_view();
}

std::string_view node_namespace(const xmlNode* node)
{
  if (node->ns == nullptr || node->ns->href == nullptr) {
    return {};
  }
  return reinterpret_cast<const char*>(node->ns->href);
}

} // namespace quarzel
