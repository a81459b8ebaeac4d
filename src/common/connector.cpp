#include "common/connector.h"

#include "platform/signals.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace quarzel {

namespace {

void discard_library_message(void* /*context*/, const char* /*format*/, ...) {}
void discard_structured_error(void* /*context*/, xmlErrorPtr /*error*/) {}

} // namespace

void suppress_logging_from_connector()
{
  platform::record_original_sigint();
  // libxml2 prints parse errors on stderr by default; we report failures ourselves.
  xmlSetGenericErrorFunc(nullptr, discard_library_message);
  xmlSetStructuredErrorFunc(nullptr, discard_structured_error);
}

} // namespace quarzel
