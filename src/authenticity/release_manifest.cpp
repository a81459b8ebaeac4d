/*
 * Turns release.json text into a ReleaseManifest and back, refusing the whole text at the first
 * member that fails its check. Reading goes from the size limit to the parser to read_document,
 * which leaves the entries to read_packages and read_package; a failure travels up as a reason
 * text, not as an exception. Series and platform are checked and stored before the packages are
 * read, since the entries are judged by the platform and their reasons quote both.
 */
#include "authenticity/release_manifest.h"

#include "common/constants.h"
#include "common/text.h"
#include "common/utc_time.h"
#include "common/version_pattern.h"
#include "platform/errors.h"
#include "store/package_names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace quarzel {

namespace {

using json = nlohmann::json;

// Where a member sits, for a reason: "serial", "packages[3].size".
using Where = std::string;

// The pointer leads into `object`, so it is good only while the parsed document lives, which
// read_release_manifest holds until reading ends. `key` does the lookup; `where` only words the
// reason.
Expected<const json*> member(const json& object, const char* key, const Where& where)
{
  const auto found = object.find(key);
  if (found == object.end()) {
    return unexpected("it has no \"" + where + "\"");
  }
  return &*found;
}

Expected<std::string> text_member(const json& object, const char* key, const Where& where)
{
  const auto value = member(object, key, where);
  if (!value) {
    return unexpected(value.error());
  }
  if (!(*value)->is_string()) {
    return unexpected("its \"" + where + "\" is not a text");
  }
  return (*value)->get<std::string>();
}

// A JSON number that is a whole number from 0 to 2^64 - 1: the parser keeps those unsigned, a
// negative one signed, and a fraction, an exponent or anything larger as a floating-point number.
Expected<std::uint64_t> count_member(const json& object, const char* key, const Where& where)
{
  const auto value = member(object, key, where);
  if (!value) {
    return unexpected(value.error());
  }
  // The type is tested before the conversion, which would turn -1 into 2^64 - 1 and 1.5 into 1
  // without complaint.
  if (!(*value)->is_number_unsigned()) {
    return unexpected("its \"" + where + "\" is not a whole number from 0 to 2^64 - 1");
  }
  return (*value)->get<std::uint64_t>();
}

Expected<Sha256> digest_from_hex(const std::string& hex, const Where& where)
{
  // The length is tested first: 2 * 32 = 64 characters, to match the 32 bytes the array holds.
  // Upper-case digits pass too, being lowered before decoding.
  const auto bytes = hex.size() == 2 * Sha256().size() ? bytes_from_hex(to_lower(hex)) : std::nullopt;
  if (!bytes) {
    return unexpected("its \"" + where + "\" is not 64 hex digits");
  }
  Sha256 digest{};
  std::copy(bytes->begin(), bytes->end(), digest.begin());
  return digest;
}

// `manifest` is only partly filled here: series and platform are set, the packages not yet.
// `where` is the entry's path, such as packages[3], extended to packages[3].size for a reason
// about one member.
Expected<ManifestPackage> read_package(const json& entry, const ReleaseManifest& manifest, const Where& where)
{
  if (!entry.is_object()) {
    return unexpected("its \"" + where + "\" is not an object");
  }
  auto name = text_member(entry, "name", where + ".name");
  if (!name) {
    return unexpected(name.error());
  }
  if (!is_manifest_package_name(*name, manifest.platform)) {
    return unexpected("its \"" + where + ".name\" is no package file name of series " + manifest.series +
                      " and platform " + manifest.platform);
  }
  const auto size = count_member(entry, "size", where + ".size");
  if (!size) {
    return unexpected(size.error());
  }
  const auto hex = text_member(entry, "sha256", where + ".sha256");
  if (!hex) {
    return unexpected(hex.error());
  }
  const auto digest = digest_from_hex(*hex, where + ".sha256");
  if (!digest) {
    return unexpected(digest.error());
  }
  return ManifestPackage{std::move(*name), *size, *digest};
}

Expected<std::vector<ManifestPackage>> read_packages(const json& document, const ReleaseManifest& manifest)
{
  const auto list = member(document, "packages", "packages");
  if (!list) {
    return unexpected(list.error());
  }
  if (!(*list)->is_array()) {
    return unexpected(std::string("its \"packages\" is not an array"));
  }
  std::vector<ManifestPackage> packages;
  std::set<std::string> names;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const Where where = "packages[" + std::to_string(i) + "]";
    auto package = read_package((**list)[i], manifest, where);
    if (!package) {
      return unexpected(package.error());
    }
    // Two entries for one file would leave open which of them the file must match.
    if (!names.insert(package->name).second) {
      return unexpected("its \"" + where + ".name\" names a package an earlier entry names");
    }
    // Moved only now: the insert above copied the name into the set, and would have copied a
    // moved-from one had the package gone first.
    packages.push_back(std::move(*package));
  }
  return packages;
}

// Judges form only: `expires` is not compared with the clock, nor `serial` with an earlier one, so
// a manifest long expired is still returned.
Expected<ReleaseManifest> read_document(const json& document)
{
  if (!document.is_object()) {
    return unexpected(std::string("it is not a JSON object"));
  }
  ReleaseManifest manifest;
  auto series = text_member(document, "series", "series");
  if (!series) {
    return unexpected(series.error());
  }
  if (!is_manifest_series(*series)) {
    return unexpected(std::string("its \"series\" is not a version such as 1.2"));
  }
  manifest.series = std::move(*series);
  auto platform = text_member(document, "platform", "platform");
  if (!platform) {
    return unexpected(platform.error());
  }
  if (!is_manifest_platform(*platform)) {
    return unexpected(std::string("its \"platform\" is not a platform tag such as linux_x86_64"));
  }
  manifest.platform = std::move(*platform);
  const auto serial = count_member(document, "serial", "serial");
  if (!serial) {
    return unexpected(serial.error());
  }
  manifest.serial = *serial;
  const auto expires_text = text_member(document, "expires", "expires");
  if (!expires_text) {
    return unexpected(expires_text.error());
  }
  const auto expires = parse_utc_time(*expires_text);
  if (!expires) {
    return unexpected(std::string("its \"expires\" is not a UTC time written YYYY-MM-DDTHH:MM:SSZ"));
  }
  manifest.expires = *expires;
  auto packages = read_packages(document, manifest);
  if (!packages) {
    return unexpected(packages.error());
  }
  manifest.packages = std::move(*packages);
  return manifest;
}

} // namespace

bool is_manifest_series(std::string_view series)
{
  return VersionPattern::full_match(series);
}

bool is_manifest_platform(std::string_view platform)
{
  // all_of is true for an empty range, hence the separate test. Spelled-out ranges keep the answer
  // independent of the locale; linux-x86 fails at its hyphen.
  return !platform.empty() && std::all_of(platform.begin(), platform.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool is_manifest_package_name(std::string_view name, const std::string& platform)
{
  return versioned_package_file(name, platform).has_value();
}

Expected<ReleaseManifest> read_release_manifest(std::string_view text)
{
  // Tested before parsing, so an oversized text never costs the memory of a document. The shift
  // turns bytes into MiB: 16777216 >> 20 is 16.
  if (text.size() > RELEASE_MANIFEST_MAX_SIZE) {
    return unexpected("it is larger than " + std::to_string(RELEASE_MANIFEST_MAX_SIZE >> 20) + " MiB");
  }
  // The last argument switches exceptions off: malformed text gives a discarded value, tested
  // next, instead of a throw.
  const json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) {
    return unexpected(std::string("it is not valid JSON"));
  }
  return read_document(document);
}

std::string write_release_manifest(const ReleaseManifest& manifest)
{
  const auto expires = utc_time_text(manifest.expires);
  if (!expires) {
    throw Error("The expiry time of a release manifest must lie within the years 0 to 9999");
  }
  // ordered_json keeps members in the order written, where plain json would sort them by name. The
  // explicit array matters when there are no packages: a default value would be written as null,
  // which read_packages refuses.
  nlohmann::ordered_json packages = nlohmann::ordered_json::array();
  for (const ManifestPackage& package : manifest.packages) {
    packages.push_back(
        {{"name", package.name}, {"size", package.size}, {"sha256", sha256_hex(package.sha256)}});
  }
  const nlohmann::ordered_json document = {{"series", manifest.series},
                                           {"platform", manifest.platform},
                                           {"serial", manifest.serial},
                                           {"expires", *expires},
                                           {"packages", std::move(packages)}};
  return document.dump(2) + "\n";
}

std::optional<ManifestPackage> manifest_entry(const ReleaseManifest& manifest, std::string_view name)
{
  // Stops at the first match; a manifest from read_release_manifest has no second one. The result
  // is a copy, so it outlives the manifest.
  const auto found = std::find_if(manifest.packages.begin(),
                                  manifest.packages.end(),
                                  [name](const ManifestPackage& package) { return package.name == name; });
  if (found == manifest.packages.end()) {
    return std::nullopt;
  }
  return *found;
}

} // namespace quarzel
