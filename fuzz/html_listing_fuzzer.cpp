// The HTML directory page of the testing repository: any page gives entries (never a crash or a
// leak), each a package file name as the reader takes it: the prefix, then ".zip" at the end, and
// none twice.

#include "fuzz_support.h"

#include "common/constants.h"
#include "repository/html_listing.h"

#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  std::set<std::string> seen;
  for (const std::string& file : quarzel::read_html_listing(quarzel::fuzz::text_of(data, size))) {
    require(file.starts_with(quarzel::COMPONENT_NAME_PREFIX) && file.ends_with(quarzel::ZIP_SUFFIX),
            "every HTML entry is a package file name");
    require(seen.insert(file).second, "no HTML entry is given twice");
  }
  return 0;
}
