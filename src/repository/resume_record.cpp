/*
 * Writes and reads the small JSON record that lets a broken-off transfer continue, and interprets
 * the response headers that decide whether it may. resume_validator picks the value a record
 * holds, may_be_same_response compares it with a later response, and parse_content_range tells
 * which bytes a partial response carries. Malformed text parses to nothing.
 */
#include "repository/resume_record.h"

#include "common/text.h"
#include "platform/safe_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace quarzel {

namespace {

constexpr const char* k_url = "url";
constexpr const char* k_validator = "validator";
constexpr const char* k_bytes = "bytes";

// A record is a URL, a validator and a number: anything larger is not one.
constexpr std::size_t k_record_limit = 64 * 1024;

std::optional<std::uint64_t> whole_number(std::string_view text)
{
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" leaves `end` short; a
  // number beyond 64 bits sets `ec`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

Expected<std::string> format_resume_record(const ResumeRecord& record)
{
  const nlohmann::json fields = {
      {k_url, record.url},
      {k_validator, record.validator},
      {k_bytes, record.bytes},
  };
  try {
    return fields.dump() + "\n";
  } catch (const nlohmann::json::type_error&) {
    // The only text JSON cannot hold: bytes that are not UTF-8.
    return unexpected(std::string("its URL or validator is not UTF-8"));
  }
}

std::optional<ResumeRecord> parse_resume_record(std::string_view text)
{
  // With exceptions off, broken JSON comes back as a discarded value, which is_object() rejects.
  const nlohmann::json fields = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  // Each contains() must precede its lookup, since operator[] on a const object requires the key
  // to exist. is_number_unsigned turns away -1 and 1.5, which get would convert.
  if (!fields.is_object() || fields.size() != 3 || !fields.contains(k_url) || !fields[k_url].is_string() ||
      !fields.contains(k_validator) || !fields[k_validator].is_string() || !fields.contains(k_bytes) ||
      !fields[k_bytes].is_number_unsigned()) {
    return std::nullopt;
  }
  ResumeRecord record{fields[k_url].get<std::string>(),
                      fields[k_validator].get<std::string>(),
                      fields[k_bytes].get<std::uint64_t>()};
  if (record.url.empty() || record.validator.empty() || !fits_a_header(record.validator)) {
    return std::nullopt;
  }
  return record;
}

std::optional<std::string> resume_validator(const std::string& etag, const std::string& last_modified)
{
  const std::string& chosen = !etag.empty() && !etag.starts_with("W/") ? etag : last_modified;
  if (chosen.empty() || !fits_a_header(chosen)) {
    return std::nullopt;
  }
  return chosen;
}

bool may_be_same_response(const std::string& validator,
                          const std::string& etag,
                          const std::string& last_modified)
{
  if (etag.empty() && last_modified.empty()) {
    return true;
  }
  // Either match is enough, because a record does not say which of the two its validator was.
  return validator == etag || validator == last_modified;
}

std::optional<ContentRange> parse_content_range(std::string_view value)
{
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) {
    return std::nullopt;
  }
  value.remove_prefix(unit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  // A slash before the dash would make the length slash - dash - 1 wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = whole_number(value.substr(0, dash));
  const auto last = whole_number(value.substr(dash + 1, slash - dash - 1));
  const std::string_view complete_text = value.substr(slash + 1);
  if (!first || !last || *last < *first) {
    return std::nullopt;
  }
  ContentRange range{*first, *last, std::nullopt};
  if (complete_text != "*") {
    range.complete = whole_number(complete_text);
    // Positions count from 0 and `last` is included: "bytes 100-199/200" passes, "bytes
    // 100-199/199" does not.
    if (!range.complete || *range.complete <= *last) {
      return std::nullopt;
    }
  }
  return range;
}

std::optional<ResumeRecord> read_resume_record(const std::filesystem::path& path)
{
  std::error_code ec;
  // symlink_status examines the path itself, so a link is not a regular file here; a missing file
  // fails the same test.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return std::nullopt;
  }
  const auto text = platform::read_regular_file(path, k_record_limit);
  if (!text) {
    return std::nullopt;
  }
  return parse_resume_record(*text);
}

} // namespace quarzel
