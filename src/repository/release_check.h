#pragma once

#include "authenticity/release_manifest.h"
#include "repository/repository_access.h"
#include "repository/retry.h"

#include <cstddef>
#include <optional>
#include <string>

namespace quarzel {

// What a base's release manifest says about its listing.
struct ReleaseVerdict
{
  enum class Kind {
    not_offered, // none there, and none required: the listing is used as it is
    accepted,    // a manifest that passed: only the packages it names count
    expired,     // over http(s), one past its expiry: the listing is not used (`note` says so)
    refused,     // none where one is required, one that does not verify, or an older serial
    no_response, // the manifest's request got no answer, as a listing that gets none
  };
  Kind kind = Kind::not_offered;
  std::optional<ReleaseManifest> manifest;
  std::string note;
};

// The URL of the release manifest beside the packages of this series and platform at `base_url`
// (where package_url puts them); its signature lies at this URL followed by ".signature".
std::string release_manifest_url(const std::string& base_url, bool testing_mode);

// Asks the base at `index` for its release manifest and signature, after its listing, and judges
// them under the access's ReleaseTrust (none: not_offered, nothing asked). Tells the user why a
// base is passed over (a hint) and, for a folder, that its manifest has expired; records the serial
// of a manifest accepted. As the access keeps answers, the manifest is asked about with the kept
// copy's validators, or, when `listing_kept_fresh` (the base's listing was taken as kept, unasked),
// taken as kept; a kept manifest is judged as if it had just arrived, and one that would not pass
// is dropped and asked for afresh.
ReleaseVerdict check_release(const RepositoryAccess& access,
                             const RetryPolicy& retry,
                             std::size_t index,
                             bool listing_kept_fresh = false);

} // namespace quarzel
