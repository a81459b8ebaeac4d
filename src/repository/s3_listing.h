#pragma once

#include "platform/expected.h"

#include <string>
#include <vector>

namespace quarzel {

// The package keys of an S3 bucket listing, in document order, or why the body is not well-formed
// XML. Throws Error for a Key element without text.
Expected<std::vector<std::string>> read_s3_listing(const std::string& response);

// The same, with an error log line and no entries for a body that is not well-formed XML.
std::vector<std::string> s3_listing_entries(const std::string& response);

} // namespace quarzel
