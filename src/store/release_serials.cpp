#include "store/release_serials.h"

#include "common/constants.h"
#include "platform/safe_files.h"

#include <nlohmann/json.hpp>

namespace quarzel {

namespace {

using json = nlohmann::json;

constexpr const char* k_serial = "serial";
constexpr const char* k_key = "key";

Expected<std::string> read_bounded(const std::filesystem::path& path)
{
  auto reader = platform::RegularFileReader::open(path, platform::LinkAtEnd::refuse);
  if (!reader) {
    return unexpected(path.string() + ": " + reader.error().message());
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const auto got = reader->read(buffer, sizeof buffer);
    if (!got) {
      return unexpected(path.string() + ": " + got.error().message());
    }
    if (*got == 0) {
      return text;
    }
    text.append(buffer, *got);
    if (text.size() > RELEASE_SERIALS_MAX_SIZE) {
      return unexpected(path.string() + ": more than " + std::to_string(RELEASE_SERIALS_MAX_SIZE) + " bytes");
    }
  }
}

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
  const auto text = read_bounded(path);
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
  const std::string text = document.dump() + "\n";
  const auto failed = [&](const std::error_code& ec) {
    return unexpected((download_dir / RELEASE_SERIALS_FILE).string() + ": " + ec.message());
  };
  const auto dir = platform::OpenDirectory::open(download_dir);
  if (!dir) {
    return failed(dir.error());
  }
  auto file = platform::ReplacementFile::create(*dir, RELEASE_SERIALS_FILE);
  if (!file) {
    return failed(file.error());
  }
  auto written = file->write(text.data(), text.size());
  if (written) {
    written = file->commit();
  }
  if (!written) {
    return failed(written.error());
  }
  return {};
}

} // namespace quarzel
