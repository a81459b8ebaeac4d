#pragma once

#include "platform/expected.h"

#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// One page of an S3 bucket listing. A service answers at most so many keys at a time (1,000) and
// says when more follow, and from where.
struct S3ListingPage
{
  // The keys ending in ".zip", in document order.
  std::vector<std::string> keys;
  // More keys follow this page (IsTruncated).
  bool truncated = false;
  // Where the next page starts: the page's NextMarker, else its last key of any kind.
  std::optional<std::string> next_marker;
  // The NextContinuationToken of a list-type 2 answer, which takes the place of the marker.
  std::optional<std::string> continuation_token;
};

// Why a body is no S3 listing page: not well-formed XML, or a Key element without text, which no
// service writes (the caller ends the run on it, naming it).
struct S3ListingFailure
{
  std::string message;
  bool key_without_text = false;
};

// The page of an S3 bucket listing, or why the body is none.
Expected<S3ListingPage, S3ListingFailure> read_s3_listing(const std::string& response);

// The URL of the page that follows `page` of the listing at `search_url`; nothing when the page
// names no way on.
std::optional<std::string> next_s3_page_url(const std::string& search_url, const S3ListingPage& page);

} // namespace quarzel
