#include "common/interrupt_disposition.h"

#include "platform/signals.h"

namespace quarzel {

void suppress_logging_from_connector()
{
  platform::record_original_sigint();
  // Nothing to silence here: libxml2, the one library that would write on stderr by itself, is
  // quietened as it is loaded (libraries/libxml_api.cpp), and a launch never loads it.
}

} // namespace quarzel
