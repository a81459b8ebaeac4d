#pragma once

// The types and constants only: the functions come through libxml_api(), as the executable does
// not link libxml2 (loading it and its dependencies costs much of a launch, which never needs it).
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string_view>

namespace quarzel {

// The libxml2 functions the listing parsers use, bound from the library at run time.
struct LibxmlApi
{
  decltype(&xmlNewParserCtxt) new_parser_ctxt;
  decltype(&xmlFreeParserCtxt) free_parser_ctxt;
  decltype(&xmlCtxtReadMemory) ctxt_read_memory;
  decltype(&xmlCtxtGetLastError) ctxt_get_last_error;
  decltype(&xmlDocGetRootElement) doc_get_root_element;
  decltype(&xmlFreeDoc) free_doc;
  decltype(&htmlCreatePushParserCtxt) html_create_push_parser_ctxt;
  decltype(&htmlFreeParserCtxt) html_free_parser_ctxt;
  decltype(&htmlCtxtUseOptions) html_ctxt_use_options;
  decltype(&htmlParseChunk) html_parse_chunk;
};

// Loads libxml2 on the first call and quietens it (it would print parse errors on stderr; we
// report failures ourselves); later calls return the same table. Throws Error("Cannot load
// <library>: <reason>") when the library or one of its functions is missing.
const LibxmlApi& libxml_api();

// The local name of an element (its prefix left out).
std::string_view node_local_name(const xmlNode* node);

// The namespace name of an element, as libxml2 resolved it from the element's prefix or the default
// namespace in scope; empty for an element in no namespace.
std::string_view node_namespace(const xmlNode* node);

} // namespace quarzel
