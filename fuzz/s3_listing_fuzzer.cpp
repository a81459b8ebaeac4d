// The S3 list-objects XML: any body either fails as a listing (an Error, as the run reports it) or
// gives entries, each of them a key ending in ".zip".

#include "fuzz_support.h"

#include "platform/errors.h"
#include "repository/s3_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  try {
    for (const std::string& file : quarzel::s3_listing_entries(quarzel::fuzz::text_of(data, size))) {
      require(file.ends_with(".zip"), "every S3 entry ends with .zip");
    }
  } catch (const quarzel::Error&) {
    // A Key without text: the listing fails, as it should.
  }
  return 0;
}
