#pragma once

#include "authenticity/public_key.h"
#include "repository/download.h"
#include "repository/repository_access.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

// How long a bundle run waits for another one into the same folder to finish, and after how long
// it says that it waits.
inline constexpr std::chrono::seconds BUNDLE_LOCK_WAIT{600};
inline constexpr std::chrono::seconds BUNDLE_LOCK_NOTICE_AFTER{2};

// What a bundle run wrote.
struct Bundle
{
  std::string version;
  std::filesystem::path package;
  std::filesystem::path signature;
  std::filesystem::path index;
  // The publisher's release manifest, beside the index, when the base that listed the version
  // offers one (its signature lies at this path followed by ".signature").
  std::optional<std::filesystem::path> manifest;
  // The versions the index lists, newest first.
  std::vector<std::string> indexed_versions;
  // The package files of the folder that the index leaves out, each shown with why: "<name>: <why>".
  std::vector<std::string> left_out;
};

// Makes `dir` (created when missing) a repository of the JSON-index layout that holds the newest
// version the repository lists, or `version`: its package and signature are fetched as a download
// fetches them (the access's bases in order), at most `max_package_size` bytes, verified with
// `keys`, and written beside `dir`/<series>/<platform>/index.json, which is then written anew to
// list the package files of this series and platform there whose signature beside them verifies
// them with `keys` (the others are left as they are, and named in left_out). When that base offers a
// release manifest, it and its signature are carried beside the index once they verify with `keys`
// and name the package as it was downloaded; without one, a manifest an earlier bundle left there
// is removed, since it no longer tells what the folder holds. Each file appears
// whole, under its name, or not at all, readable by all (the folders made too); what is written
// goes nowhere but into those folders: a link at `dir`'s levels below it is never followed, and a
// level that another user owns or others may write to is refused. The run holds a lock in the
// folder, so that another run into it waits its turn, and what it leaves while it runs goes when it
// fails or a termination request ends it. Touches nothing in the download directory. Throws Error,
// with a text for the user, when nothing could be bundled, and Cancelled when the access's
// cancellation ends a wait or a transfer; `dir` then holds nothing new.
Bundle make_bootstrap_bundle(const RepositoryAccess& access,
                             const std::filesystem::path& dir,
                             const std::optional<std::string>& version,
                             std::uint64_t max_package_size,
                             const PublicKeys& keys);

// The package file names among `names` that the index of a bundle lists, newest first: those of
// this platform whose version is a version string (so that no client's sort of the index can fail).
std::vector<std::string> bundle_index_names(const std::vector<std::string>& names);

} // namespace quarzel
