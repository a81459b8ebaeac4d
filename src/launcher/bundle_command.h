#pragma once

#include "authenticity/public_key.h"
#include "common/typed_dict.h"
#include "repository/http_client.h"

#include <optional>
#include <string>

namespace quarzel {

// --bootstrap-bundle DIR: bundles the newest version, or the pinned one, into DIR (see
// make_bootstrap_bundle) and prints what it wrote, one path a line on the output stream; a failure
// is one red line on the error stream. The package verifies with `public_keys`. Returns the process's status:
// 0 when the bundle was written, 1 otherwise. Runs no client and touches nothing in the download directory.
int run_bootstrap_bundle(const TypedDict& options,
                         const ProxyMap& proxies,
                         const std::string& dir,
                         const std::optional<std::string>& pinned,
                         const PublicKeys& public_keys);

} // namespace quarzel
