#pragma once

#include "platform/expected.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// What a package transfer that ended early leaves beside its file, so that a later attempt asks
// only for the rest: where the bytes came from, which response they belong to, and how many of
// them are known to be on disk.
struct ResumeRecord
{
  std::string url;
  // The response's validator, for If-Range: its strong ETag, or else its Last-Modified.
  std::string validator;
  std::uint64_t bytes = 0;
  bool operator==(const ResumeRecord&) const = default;
};

// The record as the text of its file; fails when the URL or the validator is not UTF-8, which the
// file cannot hold.
Expected<std::string> format_resume_record(const ResumeRecord& record);
// The record a text holds; nothing when it is not one whole record as format_resume_record writes
// it, or its validator could not be sent back (see resume_validator). The file is outside text: a
// broken one only means starting again.
std::optional<ResumeRecord> parse_resume_record(std::string_view text);

// The record in the file at `path`, never reached through a link; nothing when there is none or
// it is not one.
std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& path);

// The validator If-Range can name for a response with these ETag and Last-Modified values (empty
// when absent): the ETag unless it is weak, which If-Range may not use; else the date; else
// nothing, and the transfer cannot be continued. The one chosen must be printable ASCII, as a
// header value must: otherwise there is nothing either.
std::optional<std::string> resume_validator(const std::string& etag, const std::string& last_modified);

// Whether a response with these ETag and Last-Modified values (empty when absent) may be the one
// whose `validator` (from resume_validator) a record holds: it names that validator, or neither
// value, and then nothing tells them apart.
bool may_be_same_response(const std::string& validator,
                          const std::string& etag,
                          const std::string& last_modified);

// The first byte position and the complete length of a Content-Range value "bytes F-L/C" ("*" for
// an unknown C, then nothing for it); nothing when the value is not of that form.
struct ContentRange
{
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

} // namespace quarzel
