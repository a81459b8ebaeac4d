// The S3 list-objects XML: any body either is no listing page, saying why, or gives keys, each
// ending in ".zip"; the URL of the next page, when the page names one, is the search URL with one
// more query parameter of unreserved characters and escapes only.

#include "fuzz_support.h"

#include "repository/s3_listing.h"

#include <algorithm>
#include <string_view>

namespace {

bool fit_for_a_query(std::string_view text)
{
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~%=&").find(c) != std::string_view::npos;
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  const std::string text = quarzel::fuzz::text_of(data, size);
  const auto page = quarzel::read_s3_listing(text);
  if (!page) {
    return 0;
  }
  for (const std::string& key : page->keys) {
    require(key.ends_with(".zip"), "every S3 entry ends with .zip");
  }
  const std::string search = "http://s3.example/b?prefix=1.2/x";
  if (const auto next = quarzel::next_s3_page_url(search, *page)) {
    require(next->starts_with(search + "&") && fit_for_a_query(std::string_view(*next).substr(search.size())),
            "the next page's URL adds a parameter of URL-safe characters");
  }
  return 0;
}
