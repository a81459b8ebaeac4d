#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// The package keys of an S3 bucket listing, in document order; nothing (after an error log line)
// when the body is not well-formed XML.
std::optional<std::vector<std::string>> read_s3_listing(const std::string& response);

// The same, with no entries for a body that is not well-formed XML.
std::vector<std::string> s3_listing_entries(const std::string& response);

} // namespace quarzel
