#include "store/release_serials.h"

#include "common/constants.h"
#include "store/store_files.h"

#include <nlohmann/json.hpp>

namespace quarzel {

namespace {

using json = nlohmann::json;

constexpr const char* k_serial = "serial";
constexpr const char* k_key = "key";

Expected<AcceptedReleases> parse(const std::string& text)
{
  const json document = json::parse(text, nullptr, false);
  if (!document.is_object()) {
    return unexpected(std::string("not a JSON object"));
  }
  AcceptedReleases releases;
  for (const auto& [name, entry] : document.items()) {
    if (!entry.is_object() || !entry.contains(k_serial) || !entry[k_serial].is_number_unsigned() ||
        !entry.contains(k_key) || !entry[k_key].is_string()) {
      return unexpected("the entry of " + json(name).dump() + " is not a serial and a key");
    }
    releases[name] = {entry[k_serial].get<std::uint64_t>(), entry[k_key].get<std::string>()};
  }
  return releases;
}

} // namespace

std::string this_release_series()
{
  return BOOTSTRAP_VERSION() + "/" + THIS_PLATFORM();
}

Expected<AcceptedReleases> read_accepted_releases(const std::filesystem::path& download_dir)
{
  const auto path = download_dir / RELEASE_SERIALS_FILE;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return AcceptedReleases{};
  }
  const auto text = read_store_file(path, RELEASE_SERIALS_MAX_SIZE);
  if (!text) {
    return unexpected(text.error());
  }
  auto releases = parse(*text);
  if (!releases) {
    return unexpected(path.string() + ": " + releases.error());
  }
  return releases;
}

Expected<void> record_accepted_release(const std::filesystem::path& download_dir,
                                       const std::string& key,
                                       const AcceptedRelease& accepted)
{
  // A file that cannot be read is written afresh: what it held protects nothing once unreadable.
  auto read = read_accepted_releases(download_dir);
  AcceptedReleases releases = read ? std::move(*read) : AcceptedReleases{};
  releases[key] = accepted;
  json document = json::object();
  for (const auto& [name, entry] : releases) {
    document[name] = {{k_serial, entry.serial}, {k_key, entry.key}};
  }
  return replace_store_file(download_dir, RELEASE_SERIALS_FILE, document.dump() + "\n");
}

} // namespace quarzel
