#pragma once

#include "authenticity/sha256_digest.h"
#include "platform/expected.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarzel {

// The release manifest: the signed account of what one series and platform of a repository holds,
// served beside its packages as release.json with its detached signature release.json.signature.
inline constexpr const char* RELEASE_MANIFEST_NAME = "release.json";
inline constexpr const char* RELEASE_MANIFEST_SIGNATURE_NAME = "release.json.signature";
// No manifest is read beyond this: 16 MiB names some 100,000 packages.
inline constexpr std::size_t RELEASE_MANIFEST_MAX_SIZE = 16u << 20;

// One package the manifest names, and what its file must be.
struct ManifestPackage
{
  std::string name; // quarzel-<version>-<platform>.zip
  std::uint64_t size = 0;
  Sha256 sha256{};

  bool operator==(const ManifestPackage&) const = default;
};

struct ReleaseManifest
{
  std::string series;   // "1.2"
  std::string platform; // "linux_x86_64"
  // Grows with every publication.
  std::uint64_t serial = 0;
  std::chrono::sys_seconds expires{};
  std::vector<ManifestPackage> packages;

  bool operator==(const ReleaseManifest&) const = default;
};

// The manifest `text` holds, or why it is unusable. The text must be one JSON object of at most
// RELEASE_MANIFEST_MAX_SIZE bytes with
//   "series"   a text, a version string (digits and single dots),
//   "platform" a text of letters, digits and underscores,
//   "serial"   a non-negative integer below 2^64,
//   "expires"  a text "YYYY-MM-DDTHH:MM:SSZ" that is a real calendar time (UTC),
//   "packages" an array of objects, each with "name" (the file name of a package of that series and
//              platform: "quarzel-<version>-<platform>.zip", the version a version string), "size" (a
//              non-negative integer below 2^64) and "sha256" (64 hex digits), no name twice.
// Members not named here are ignored, at every level; a missing or ill-typed one makes the whole
// manifest unusable. The reason quotes nothing of the text but the series and platform once they
// have passed their checks, so it is fit to show as it is.
Expected<ReleaseManifest> read_release_manifest(std::string_view text);

// The manifest as release.json text (members in the order above, the digests in lower-case hex),
// which read_release_manifest reads back as `manifest` when the manifest is one it accepts. Throws
// Error when `expires` lies outside the years 0 to 9999, which the text cannot write.
std::string write_release_manifest(const ReleaseManifest& manifest);

// The entry of the package file `name`, or nothing when the manifest does not name it.
std::optional<ManifestPackage> manifest_entry(const ReleaseManifest& manifest, std::string_view name);

// Whether `series` is a series the manifest may name: a version string such as 1.2.
bool is_manifest_series(std::string_view series);
// Whether `platform` is a platform tag the manifest may name: letters, digits and underscores.
bool is_manifest_platform(std::string_view platform);

// Whether `name` is the file name of a package of `platform` whose version is a version string, as
// the manifest requires of the names it holds.
bool is_manifest_package_name(std::string_view name, const std::string& platform);

} // namespace quarzel
