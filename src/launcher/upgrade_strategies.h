#pragma once

#include "authenticity/release_manifest.h"
#include "launcher/context.h"
#include "launcher/launch.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace quarzel {

// How long the repository's listing may keep a user waiting who has a valid version installed and
// asked for no upgrade; past that, the installed client runs and the background download asks.
inline constexpr std::chrono::seconds FOREGROUND_LISTING_LIMIT{2};

// Without a pin, the version to run: the newest of `offered` (the newest that the repository lists,
// or that a system package gave) and the newest installed and valid one. An offer older than what
// is installed (a stale mirror, or anyone on the path of an http:// base) is never downloaded,
// installed or run; an offer of the installed version is the installed one. The one place of
// this rule: a pinned version is fetched as asked, older or not.
std::string newest_to_run(const VersionStore& store, const std::string& offered);

// Runs the pinned version: installed, downloaded, or from a system package.
Launch run_pinned_from_repository(const Context& context, const std::string& version);

// Runs the newest version the repository lists (or a system package gives), downloading it when
// needed; the installed one while the repository cannot be reached, or (without --upgrade) while it
// has not answered within FOREGROUND_LISTING_LIMIT, the background download then asking it in full.
// The check counts as made before anything runs or downloads.
Launch run_newest_from_repository(const Context& context);

// The background download that continues the partial download of `version` which an earlier run
// left (the newest it chose then), from the base its resume record names, without a listing; a
// listing first where release manifests are in play, so that the package is still checked against
// one. Nothing when another process holds the download lock, no record can be read, or it names
// no package URL of the access's bases.
std::optional<DownloadRequest> continuation_request(const Context& context, const std::string& version);

// Runs `latest_version` once downloaded or, without --upgrade, the installed one while
// it downloads in the background. The download starts at the base `listed_base`
// (repository_base_urls' position), which gave the listing; the package must be `package` when
// that base's release manifest names it.
RunClient run_installed_while_downloading(const Context& context,
                                          const std::string& latest_version,
                                          std::size_t listed_base = 0,
                                          std::optional<ManifestPackage> package = std::nullopt);

} // namespace quarzel
