#pragma once

#include "platform/expected.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace quarzel {

// The file in the download directory that keeps, per series and platform, the highest release
// manifest serial the bootstrap has accepted: a repository state older than one seen is refused
// (a mirror that is behind, or someone replaying an old state), and a series and platform listed
// here needs a manifest from then on.
inline constexpr const char* RELEASE_SERIALS_FILE = "release-serials.json";
// A few dozen bytes per series and platform; anything near this is not a file we wrote.
inline constexpr std::size_t RELEASE_SERIALS_MAX_SIZE = 64 * 1024;

// What was accepted for one series and platform: the serial, and the fingerprint of the key that
// verified that manifest.
struct AcceptedRelease
{
  std::uint64_t serial = 0;
  std::string key;

  bool operator==(const AcceptedRelease&) const = default;
};

// By "<series>/<platform>".
using AcceptedReleases = std::map<std::string, AcceptedRelease, std::less<>>;

// "<series>/<platform>" of this bootstrap: what its releases are kept under.
std::string this_release_series();

// The releases accepted so far, as the file in `download_dir` holds them: none when there is no
// file. The file is read without following a link, only as a regular file of at most
// RELEASE_SERIALS_MAX_SIZE bytes; anything else there, or a text that is not the file's form,
// fails with why.
Expected<AcceptedReleases> read_accepted_releases(const std::filesystem::path& download_dir);

// Records `accepted` for `key` ("<series>/<platform>") beside the others, writing the file under a
// new name and renaming it into place (a link there is replaced, never followed). Fails with why
// when the directory or the file cannot be written.
Expected<void> record_accepted_release(const std::filesystem::path& download_dir,
                                       const std::string& key,
                                       const AcceptedRelease& accepted);

} // namespace quarzel
