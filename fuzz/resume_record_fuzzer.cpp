// The resume record beside a partial download, and a response's Content-Range: a record that reads
// is whole and reads back the same once written again; a range that reads lies within its complete
// length.

#include "fuzz_support.h"

#include "repository/resume_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  using quarzel::fuzz::require;
  const std::string text = quarzel::fuzz::text_of(data, size);
  if (const auto record = quarzel::parse_resume_record(text)) {
    require(!record->url.empty() && !record->validator.empty(), "a record names a URL and a validator");
    const auto written = quarzel::format_resume_record(*record);
    require(written.has_value(), "a record that reads can be written");
    require(quarzel::parse_resume_record(*written) == record, "a record reads back as written");
  }
  if (const auto range = quarzel::parse_content_range(text)) {
    require(range->first <= range->last, "a range does not end before it starts");
    require(!range->complete || range->last < *range->complete, "a range lies within the complete length");
  }
  return 0;
}
