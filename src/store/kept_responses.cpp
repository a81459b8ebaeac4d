#include "store/kept_responses.h"

#include "common/text.h"
#include "platform/files.h"
#include "store/store_files.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace quarzel {

namespace {

using json = nlohmann::json;

constexpr const char* k_url = "url";
constexpr const char* k_etag = "etag";
constexpr const char* k_last_modified = "last_modified";
constexpr const char* k_confirmed_at = "confirmed_at";
constexpr const char* k_max_age = "max_age";
constexpr const char* k_size = "size";
constexpr const char* k_digest = "digest";

// A record is a URL, two validators and a few numbers: anything larger is not one.
constexpr std::size_t k_record_limit = 64 * 1024;

// FNV-1a: names a URL and tells a body from another, with no adversary to resist (whoever can write
// the download directory can replace the clients in it).
std::uint64_t fnv1a(std::string_view text)
{
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string digest_of(std::string_view body)
{
  return fmt::format("{:016x}", fnv1a(body));
}

std::string record_name(const std::string& name)
{
  return name + ".record";
}

std::optional<KeptRecord> parse_record(const std::string& text)
{
  const json fields = json::parse(text, nullptr, false);
  if (!fields.is_object()) {
    return std::nullopt;
  }
  for (const char* name : {k_url, k_etag, k_last_modified, k_digest}) {
    if (!fields.contains(name) || !fields[name].is_string()) {
      return std::nullopt;
    }
  }
  for (const char* name : {k_confirmed_at, k_max_age, k_size}) {
    if (!fields.contains(name) || !fields[name].is_number_integer()) {
      return std::nullopt;
    }
  }
  KeptRecord record{fields[k_url].get<std::string>(),
                    fields[k_etag].get<std::string>(),
                    fields[k_last_modified].get<std::string>(),
                    fields[k_confirmed_at].get<std::int64_t>(),
                    fields[k_max_age].get<std::int64_t>(),
                    fields[k_size].get<std::uint64_t>(),
                    fields[k_digest].get<std::string>()};
  if (!fits_a_header(record.etag) || !fits_a_header(record.last_modified)) {
    return std::nullopt;
  }
  return record;
}

} // namespace

std::string kept_response_name(std::string_view kind, std::string_view url)
{
  return fmt::format("kept-{}-{:016x}", kind, fnv1a(url));
}

std::optional<KeptResponse> read_kept_response(const std::filesystem::path& dir,
                                               const std::string& name,
                                               std::string_view shown_url,
                                               std::size_t max_size)
{
  const auto record_text = read_store_file(dir / record_name(name), k_record_limit);
  if (!record_text) {
    return std::nullopt;
  }
  auto record = parse_record(*record_text);
  if (!record || record->url != shown_url || record->size > max_size) {
    return std::nullopt;
  }
  auto body = read_store_file(dir / name, max_size);
  if (!body || body->size() != record->size || digest_of(*body) != record->digest) {
    return std::nullopt;
  }
  return KeptResponse{std::move(*record), std::move(*body)};
}

Expected<void> keep_response(const std::filesystem::path& dir, const std::string& name, KeptResponse response)
{
  response.record.size = response.body.size();
  response.record.digest = digest_of(response.body);
  if (auto kept = replace_store_file(dir, name, response.body); !kept) {
    return kept;
  }
  return keep_record(dir, name, response.record);
}

Expected<void>
keep_record(const std::filesystem::path& dir, const std::string& name, const KeptRecord& record)
{
  // A validator that could not be sent back is never kept (nor, then, asked with).
  const json fields = {
      {k_url, record.url},
      {k_etag, fits_a_header(record.etag) ? record.etag : ""},
      {k_last_modified, fits_a_header(record.last_modified) ? record.last_modified : ""},
      {k_confirmed_at, record.confirmed_at},
      {k_max_age, record.max_age},
      {k_size, record.size},
      {k_digest, record.digest},
  };
  // The URL is shown text of ours, but the server's bytes elsewhere may be anything: never throw.
  return replace_store_file(
      dir, record_name(name), fields.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

Expected<void> forget_kept_response(const std::filesystem::path& dir, const std::string& name)
{
  // The record first: a body without its record is no copy.
  for (const auto& path : {dir / record_name(name), dir / name}) {
    if (const auto removed = platform::remove_entry(path); !removed) {
      return unexpected(path.string() + ": " + removed.error().message());
    }
  }
  return {};
}

} // namespace quarzel
