#pragma once

#include "platform/expected.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// A repository answer kept in the download directory so that the next check can ask "has it
// changed?" instead of fetching it whole: the body under one name, and beside it a small record
// (`<name>.record`) of where it came from, its validators, when it arrived and how long the server
// said it stays fresh. A 304 then only rewrites the record.
struct KeptRecord
{
  // The URL as shown (credentials never reach a file of ours); the name is made from the whole URL.
  std::string url;
  // The validators the server sent, each printable ASCII or empty.
  std::string etag;
  std::string last_modified;
  // When the body was last confirmed by the server (seconds since the epoch), and for how many
  // seconds after that the server called it fresh (0: it is to be asked every time).
  std::int64_t confirmed_at = 0;
  std::int64_t max_age = 0;
  // The body's size and digest, so that a body and a record that do not belong together (a write
  // cut short between the two, a hand edit) are no kept copy at all.
  std::uint64_t size = 0;
  std::string digest;

  bool operator==(const KeptRecord&) const = default;
};

struct KeptResponse
{
  KeptRecord record;
  std::string body;
};

// The name under which the answer of `url` of this `kind` ("listing", "manifest", "signature") is kept:
// "kept-<kind>-<16 hex digits made from the whole URL>".
std::string kept_response_name(std::string_view kind, std::string_view url);

// The copy kept under `name` in `dir`, when both its files are regular files (never reached
// through a link) of bounded size (the body at most `max_size` bytes), the record reads, names
// `shown_url` and fits the body; otherwise nothing.
std::optional<KeptResponse> read_kept_response(const std::filesystem::path& dir,
                                               const std::string& name,
                                               std::string_view shown_url,
                                               std::size_t max_size);

// Keeps `response` under `name`: the body first, then its record (each written under a new name
// and renamed into place), so that a run cut short in between leaves a pair that does not fit,
// which counts as none. The record's size and digest are made here. Fails with why.
Expected<void>
keep_response(const std::filesystem::path& dir, const std::string& name, KeptResponse response);

// Replaces the record of the body kept under `name` (a 304 that confirmed it).
Expected<void>
keep_record(const std::filesystem::path& dir, const std::string& name, const KeptRecord& record);

// Removes what is kept under `name`, when anything is: a copy that no longer serves. Fails with why.
Expected<void> forget_kept_response(const std::filesystem::path& dir, const std::string& name);

} // namespace quarzel
