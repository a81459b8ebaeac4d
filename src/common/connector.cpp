#include "common/connector.h"

#include "platform/signals.h"

namespace quarzel {

void suppress_logging_from_connector()
{
  platform::record_original_sigint();
  // libxml2, the one library that would write on stderr by itself, is quietened as it is loaded
  // (see repository/libxml_api.cpp): start-up does not load it, as a launch never parses.
}

} // namespace quarzel
